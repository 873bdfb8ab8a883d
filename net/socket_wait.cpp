#include "net/socket_wait.h"

#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <thread>

namespace {

// A peer that trickles its bytes must not turn the wait for more of them
// into a busy loop where the socket ignores a low-water mark.
constexpr std::chrono::milliseconds idleStep{10};

int pollMilliseconds(Clock::time_point until) {
    if (until == Clock::time_point::max())
        return -1;
    auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now()).count();
    return static_cast<int>(std::clamp<std::int64_t>(left, 0, 1 << 30));
}

}  // namespace

std::optional<SocketReady> waitSocket(int fd, SocketReady wanted, Clock::time_point until) {
    short events = (wanted.read ? POLLIN : 0) | (wanted.write ? POLLOUT : 0) |
                   (wanted.urgent ? POLLPRI : 0);
    for (;;) {
        int wait = pollMilliseconds(until);
        if (wait == 0)
            return std::nullopt;
        pollfd entry{fd, events, 0};
        int ready = poll(&entry, 1, wait);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready == 0)
            continue;
        SocketReady outcome;
        outcome.failed = ready < 0 || (entry.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0;
        outcome.read = wanted.read && (outcome.failed || (entry.revents & POLLIN) != 0);
        outcome.write = wanted.write && (outcome.failed || (entry.revents & POLLOUT) != 0);
        outcome.urgent = wanted.urgent && (entry.revents & POLLPRI) != 0;
        return outcome;
    }
}

Result<std::string> peekArrived(int fd) {
    std::string bytes(64 * 1024, '\0');
    for (;;) {
        ssize_t got = recv(fd, bytes.data(), bytes.size(), MSG_PEEK | MSG_DONTWAIT);
        if (got > 0) {
            bytes.resize(static_cast<std::size_t>(got));
            return bytes;
        }
        if (got == 0)
            return Failure{"connection closed by the server"};
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            return std::string();
        if (errno != EINTR)
            return Failure{systemErrorText(errno)};
    }
}

bool waitForMoreThan(int fd, std::size_t known, Clock::time_point until) {
    for (;;) {
        Result<std::string> arrived = peekArrived(fd);
        if (!arrived || arrived->size() > known)
            return true;
        if (Clock::now() >= until)
            return false;
        // Linux wakes a poll on TCP only once the low-water mark is reached.
        int mark = static_cast<int>(known + 1);
        setsockopt(fd, SOL_SOCKET, SO_RCVLOWAT, &mark, sizeof mark);
        std::optional<SocketReady> ready = waitSocket(fd, SocketReady{.read = true}, until);
        int one = 1;
        setsockopt(fd, SOL_SOCKET, SO_RCVLOWAT, &one, sizeof one);
        if (ready)
            std::this_thread::sleep_for(std::min<Clock::duration>(idleStep, until - Clock::now()));
    }
}

void sliceBlockingCalls(int fd, std::chrono::milliseconds slice) {
    timeval limit{};
    limit.tv_sec = static_cast<time_t>(slice.count() / 1000);
    limit.tv_usec = static_cast<suseconds_t>(slice.count() % 1000 * 1000);
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
}

std::string systemErrorText(int error) {
    return std::system_category().message(error);
}

std::string lookupErrorText(int code) {
    return gai_strerror(code);
}
