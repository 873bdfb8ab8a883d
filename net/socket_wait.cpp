#include "net/socket_wait.h"

#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

namespace {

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

std::string systemErrorText(int error) {
    return std::system_category().message(error);
}

std::string lookupErrorText(int code) {
    return gai_strerror(code);
}
