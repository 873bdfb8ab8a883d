#include "net/socket.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace {

constexpr int keepAliveSeconds = 300;

}  // namespace

void startNetworking() {}

// A peer that vanishes without a word is noticed by the keep-alive probes only
// long after the callers' own deadlines, so a system refusing these settings
// costs nothing worth failing over.
NativeSocket openSocket(int family, int type, int protocol) {
    int fd = ::socket(family, type | SOCK_NONBLOCK | SOCK_CLOEXEC, protocol);
    if (fd < 0)
        return noSocket;
    int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &keepAliveSeconds, sizeof keepAliveSeconds);
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &keepAliveSeconds, sizeof keepAliveSeconds);
    return fd;
}

void closeSocket(NativeSocket socket) { ::close(socket); }

int lastSocketError() { return errno; }

std::string socketErrorText(int error) { return std::system_category().message(error); }

std::string lookupErrorText(int status, int systemError) {
    return status == EAI_SYSTEM ? socketErrorText(systemError) : gai_strerror(status);
}

bool isInProgress(int error) { return error == EINPROGRESS || error == EINTR; }

bool isWouldBlock(int error) { return error == EAGAIN || error == EWOULDBLOCK || error == EINTR; }

bool waitReady(NativeSocket socket, Ready what, std::chrono::steady_clock::time_point deadline) {
    const short events = what == Ready::read ? POLLIN : POLLOUT;
    for (;;) {
        auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline -
                                                                 std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return false;
        pollfd entry{socket, events, 0};
        int ready = poll(&entry, 1, static_cast<int>(left.count()));
        if (ready > 0 || (ready < 0 && errno != EINTR))
            return true;
    }
}

SocketEvents waitEvents(NativeSocket socket, bool read, bool write, int timeoutMs) {
    const short events = static_cast<short>((read ? POLLIN : 0) | (write ? POLLOUT : 0));
    for (;;) {
        pollfd entry{socket, events, 0};
        int ready = poll(&entry, 1, timeoutMs);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready < 0)
            return {read, write};
        return {ready > 0 && (entry.revents & (POLLIN | POLLERR | POLLHUP | POLLNVAL)) != 0,
                ready > 0 && (entry.revents & POLLOUT) != 0};
    }
}

int pendingConnectError(NativeSocket socket) {
    int error = 0;
    socklen_t length = sizeof error;
    if (getsockopt(socket, SOL_SOCKET, SO_ERROR, &error, &length) != 0)
        return errno;
    return error;
}

long sendSome(NativeSocket socket, const char* data, std::size_t size) {
    return static_cast<long>(::send(socket, data, size, MSG_NOSIGNAL));
}

long receiveSome(NativeSocket socket, char* data, std::size_t size) {
    return static_cast<long>(::recv(socket, data, size, 0));
}
