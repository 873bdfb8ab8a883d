#include "net/socket.h"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <mstcpip.h>
#include <windows.h>

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

namespace {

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

bool unixSocketsAvailable() { return false; }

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
    keepAlive(socket);
    return socket;
}

// The idle time and interval are set per socket: the system's defaults (two
// hours) are far beyond any idle limit on the way.
void keepAlive(NativeSocket socket) {
    const auto milliseconds = static_cast<ULONG>(
        std::chrono::duration_cast<std::chrono::milliseconds>(keepAlivePeriod).count());
    tcp_keepalive settings{1, milliseconds, milliseconds};
    DWORD returned = 0;
    WSAIoctl(socket, SIO_KEEPALIVE_VALS, &settings, sizeof settings, nullptr, 0, &returned, nullptr,
             nullptr);
}

void closeSocket(NativeSocket socket) { closesocket(socket); }

int lastSocketError() { return WSAGetLastError(); }

std::string socketErrorText(int error) { return systemMessage(static_cast<DWORD>(error)); }

std::string lookupErrorText(int status, int) { return systemMessage(static_cast<DWORD>(status)); }

bool isInProgress(int error) { return error == WSAEWOULDBLOCK || error == WSAEINPROGRESS; }

bool isWouldBlock(int error) { return error == WSAEWOULDBLOCK || error == WSAEINTR; }

// select with the exception set: WSAPoll misses a failed connect on Windows
// versions before 10 2004.
std::optional<SocketReady> waitSocket(NativeSocket socket, SocketReady wanted, Clock::time_point until) {
    for (;;) {
        long long wait = -1;
        if (until != Clock::time_point::max()) {
            wait = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now()).count();
            if (wait <= 0)
                return std::nullopt;
            wait = std::min<long long>(wait, 86'400'000);
        }
        fd_set readable;
        fd_set writable;
        fd_set failed;
        FD_ZERO(&readable);
        FD_ZERO(&writable);
        FD_ZERO(&failed);
        if (wanted.read)
            FD_SET(socket, &readable);
        if (wanted.write)
            FD_SET(socket, &writable);
        FD_SET(socket, &failed);
        timeval timeout{static_cast<long>(wait / 1000), static_cast<long>(wait % 1000 * 1000)};
        int count = select(0, &readable, &writable, &failed, wait < 0 ? nullptr : &timeout);
        if (count == 0)
            continue;
        SocketReady outcome;
        outcome.failed = count < 0 || FD_ISSET(socket, &failed) != 0;
        outcome.read = wanted.read && (outcome.failed || FD_ISSET(socket, &readable) != 0);
        outcome.write = wanted.write && (outcome.failed || FD_ISSET(socket, &writable) != 0);
        return outcome;
    }
}

// Only what is there already is looked at, so the peek never blocks even on
// a socket the library keeps blocking.
Result<std::string> peekArrived(NativeSocket socket) {
    u_long waiting = 0;
    if (ioctlsocket(socket, FIONREAD, &waiting) != 0)
        return Failure{socketErrorText(WSAGetLastError())};
    if (waiting == 0) {
        fd_set readable;
        FD_ZERO(&readable);
        FD_SET(socket, &readable);
        timeval now{0, 0};
        if (select(0, &readable, nullptr, nullptr, &now) == 1)
            return Failure{"connection closed by the server"};
        return std::string();
    }
    std::string bytes(std::min<u_long>(waiting, 64 * 1024), '\0');
    int got = recv(socket, bytes.data(), static_cast<int>(bytes.size()), MSG_PEEK);
    if (got <= 0)
        return Failure{got == 0 ? "connection closed by the server" : socketErrorText(WSAGetLastError())};
    bytes.resize(static_cast<std::size_t>(got));
    return bytes;
}

void shutDown(NativeSocket socket) { ::shutdown(socket, SD_BOTH); }

namespace {

// How often a bound socket's time-outs are renewed, and how far past the
// deadline they reach, so that a call they end finds the deadline passed
// whatever the timer's grain.
constexpr std::chrono::milliseconds renewEvery{50};
constexpr std::chrono::milliseconds pastDeadline{50};

void setCallLimits(NativeSocket socket, std::chrono::milliseconds read, std::chrono::milliseconds write) {
    const auto value = [](std::chrono::milliseconds limit) {
        return static_cast<DWORD>(std::clamp<long long>(limit.count(), 0, 0x7FFFFFFF));
    };
    DWORD receive = value(read);
    DWORD send = value(write);
    setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&receive), sizeof receive);
    setsockopt(socket, SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&send), sizeof send);
}

// Never zero, which would mean no limit at all.
void limitToTimeLeft(NativeSocket socket, Clock::time_point until) {
    auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now()) + pastDeadline;
    left = std::max(left, std::chrono::milliseconds(1));
    setCallLimits(socket, left, left);
}

// One watch at a time: a new bound, or its release, ends the one before. The
// state is never destroyed, so a watch still waking at the process's end
// finds it intact.
struct Watch {
    std::mutex mutex;
    std::condition_variable changed;
    std::uint64_t generation = 0;
    std::thread renewing;  // the bound in force, if any
};

Watch& watch() {
    static Watch* state = new Watch;
    return *state;
}

// Ends the bound in force and waits until its thread is gone: a fatal line
// may end the process right after, and a process that ends while another of
// its threads is still on its way out can lose its exit status (Wine then
// reports it as killed).
void endWatch(Watch& state, std::unique_lock<std::mutex>& lock) {
    ++state.generation;
    state.changed.notify_all();
    std::thread ending = std::move(state.renewing);
    lock.unlock();
    if (ending.joinable())
        ending.join();
    lock.lock();
}

}  // namespace

void boundBlockingCalls(NativeSocket socket, Clock::time_point until) {
    Watch& state = watch();
    std::unique_lock<std::mutex> lock(state.mutex);
    endWatch(state, lock);
    if (until == Clock::time_point::max())
        return;
    std::uint64_t mine = state.generation;
    limitToTimeLeft(socket, until);
    state.renewing = std::thread([socket, until, mine, &state] {
        std::unique_lock<std::mutex> waiting(state.mutex);
        const auto released = [&] { return state.generation != mine; };
        while (Clock::now() < until) {
            if (state.changed.wait_until(waiting, std::min(Clock::now() + renewEvery, until), released))
                return;
            limitToTimeLeft(socket, until);
        }
    });
}

// Once the watch's thread is gone, so no renewal lands after it.
void releaseBlockingCalls(NativeSocket socket, CallLimits own) {
    Watch& state = watch();
    std::unique_lock<std::mutex> lock(state.mutex);
    endWatch(state, lock);
    setCallLimits(socket, own.read, own.write);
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
