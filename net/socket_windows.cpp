#include "net/socket.h"

#include <mstcpip.h>
#include <windows.h>

#include <algorithm>
#include <mutex>
#include <string>

namespace {

constexpr ULONG keepAliveMilliseconds = 300'000;

// Winsock's messages come in the system's language and code page; asked for
// in UTF-16 and converted, they reach the UTF-8 output intact.
std::string systemMessage(DWORD code) {
    wchar_t* text = nullptr;
    DWORD length = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                      FORMAT_MESSAGE_IGNORE_INSERTS,
                                  nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    if (length == 0 || text == nullptr)
        return "error " + std::to_string(code);
    while (length > 0 && (text[length - 1] == L'\n' || text[length - 1] == L'\r' || text[length - 1] == L'.'))
        --length;
    int size = WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), out.data(), size, nullptr, nullptr);
    LocalFree(text);
    return out;
}

}  // namespace

void startNetworking() {
    static std::once_flag started;
    std::call_once(started, [] {
        WSADATA data;
        WSAStartup(MAKEWORD(2, 2), &data);
    });
}

NativeSocket openSocket(int family, int type, int protocol) {
    startNetworking();
    SOCKET socket = WSASocketW(family, type, protocol, nullptr, 0, WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
    if (socket == INVALID_SOCKET)
        return noSocket;
    u_long nonBlocking = 1;
    ioctlsocket(socket, FIONBIO, &nonBlocking);
    // Keep-alive with the idle time and interval of its own, as on POSIX; a
    // refusal costs nothing worth failing over.
    tcp_keepalive settings{1, keepAliveMilliseconds, keepAliveMilliseconds};
    DWORD returned = 0;
    WSAIoctl(socket, SIO_KEEPALIVE_VALS, &settings, sizeof settings, nullptr, 0, &returned, nullptr,
             nullptr);
    return socket;
}

void closeSocket(NativeSocket socket) { closesocket(socket); }

int lastSocketError() { return WSAGetLastError(); }

std::string socketErrorText(int error) { return systemMessage(static_cast<DWORD>(error)); }

std::string lookupErrorText(int status, int) { return systemMessage(static_cast<DWORD>(status)); }

bool isInProgress(int error) { return error == WSAEWOULDBLOCK || error == WSAEINPROGRESS; }

bool isWouldBlock(int error) { return error == WSAEWOULDBLOCK || error == WSAEINTR; }

// select with the exception set: WSAPoll misses a failed connect on Windows
// versions before 10 2004.
bool waitReady(NativeSocket socket, Ready what, std::chrono::steady_clock::time_point deadline) {
    for (;;) {
        auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline -
                                                                 std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return false;
        fd_set ready;
        fd_set failed;
        FD_ZERO(&ready);
        FD_ZERO(&failed);
        FD_SET(socket, &ready);
        FD_SET(socket, &failed);
        long wait = static_cast<long>(std::min<long long>(left.count(), 86'400'000));
        timeval timeout{wait / 1000, (wait % 1000) * 1000};
        int count = what == Ready::read ? select(0, &ready, nullptr, &failed, &timeout)
                                        : select(0, nullptr, &ready, &failed, &timeout);
        if (count != 0)
            return true;
    }
}

SocketEvents waitEvents(NativeSocket socket, bool read, bool write, int timeoutMs) {
    fd_set readable;
    fd_set writable;
    fd_set failed;
    FD_ZERO(&readable);
    FD_ZERO(&writable);
    FD_ZERO(&failed);
    if (read)
        FD_SET(socket, &readable);
    if (write)
        FD_SET(socket, &writable);
    FD_SET(socket, &failed);
    timeval timeout{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
    int count = select(0, &readable, &writable, &failed, timeoutMs < 0 ? nullptr : &timeout);
    if (count < 0)
        return {read, write};
    bool error = FD_ISSET(socket, &failed) != 0;
    return {read && (error || FD_ISSET(socket, &readable) != 0),
            write && (error || FD_ISSET(socket, &writable) != 0)};
}

int pendingConnectError(NativeSocket socket) {
    int error = 0;
    int length = sizeof error;
    if (getsockopt(socket, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &length) != 0)
        return WSAGetLastError();
    return error;
}

long sendSome(NativeSocket socket, const char* data, std::size_t size) {
    int chunk = static_cast<int>(std::min<std::size_t>(size, 1 << 30));
    return ::send(socket, data, chunk, 0);
}

long receiveSome(NativeSocket socket, char* data, std::size_t size) {
    int chunk = static_cast<int>(std::min<std::size_t>(size, 1 << 30));
    return ::recv(socket, data, chunk, 0);
}
