/*
 * Holds the client library's socket waits to the kit's deadlines, by two routes. Non-blocking
 * calls come through awaitLibrary, which turns the library's wait flags into one socket wait. The
 * library's own waits come through waitWithinPhase, which reads the thread's deadline and connect
 * callback. LibraryWaitsBound and ConnectWatch set these and clear them when destroyed, so they
 * must outlive the calls they govern.
 */
#include "mysql/session_io.h"

#include <algorithm>
#include <cerrno>

#include <fmt/format.h>

namespace {

thread_local Clock::time_point libraryWaitsUntil = Clock::time_point::max();
thread_local std::function<bool(NativeSocket)>* onConnected = nullptr;

// The library counts only a negative answer as a failed connect, and takes
// the reason from errno.
int awaitConnect(NativeSocket socket, Clock::time_point until) {
    if (!waitSocket(socket, SocketReady{.write = true}, until)) {
        errno = ETIMEDOUT;
        return -1;
    }
    if (int error = pendingConnectError(socket)) {
        errno = error;
        return -1;
    }
    return (*onConnected)(socket) ? 1 : -1;
}

}  // namespace

Clock::time_point after(std::chrono::nanoseconds limit) {
    return Clock::now() + std::chrono::ceil<Clock::duration>(limit);
}

std::string limitText(std::chrono::nanoseconds limit) {
    if (limit % std::chrono::seconds(1) == std::chrono::nanoseconds::zero())
        return fmt::format("{} s", std::chrono::duration_cast<std::chrono::seconds>(limit).count());
    // Rounds a part of a millisecond up: 1.5 ms reads "2 ms".
    return fmt::format("{} ms", std::chrono::ceil<std::chrono::milliseconds>(limit).count());
}

CallLimits ownCallLimits(MYSQL* m) {
    unsigned int read = 0;
    unsigned int write = 0;
    mysql_get_optionv(m, MYSQL_OPT_READ_TIMEOUT, &read);
    mysql_get_optionv(m, MYSQL_OPT_WRITE_TIMEOUT, &write);
    return CallLimits{std::chrono::seconds(read), std::chrono::seconds(write)};
}

LibraryWaitsBound::LibraryWaitsBound(Clock::time_point until) { libraryWaitsUntil = until; }

// The deadline goes back to none, not to an earlier one, so two bounds on one thread must not
// overlap.
LibraryWaitsBound::~LibraryWaitsBound() { libraryWaitsUntil = Clock::time_point::max(); }

void LibraryWaitsBound::extendTo(Clock::time_point until) { libraryWaitsUntil = until; }

ConnectWatch::ConnectWatch(std::function<bool(NativeSocket)> connected)
    : connected_(std::move(connected)) {
    // Points into this object, which must therefore stay in place while it watches.
    onConnected = &connected_;
}

ConnectWatch::~ConnectWatch() { onConnected = nullptr; }

int waitWithinPhase(my_socket socket, my_bool forReading, int timeoutMs) {
    Clock::time_point until = libraryWaitsUntil;
    if (timeoutMs > 0)
        until = std::min(until, after(std::chrono::milliseconds(timeoutMs)));
    // While a ConnectWatch lives, a wait to write is taken for the connect, and success runs its
    // callback.
    if (onConnected != nullptr && forReading == 0)
        return awaitConnect(socket, until);
    return waitSocket(socket, SocketReady{.read = forReading != 0, .write = forReading == 0}, until)
               ? 1
               : 0;
}

std::optional<Resume> awaitLibrary(MYSQL* m, int status, Clock::time_point until) {
    SocketReady wanted{.read = (status & MYSQL_WAIT_READ) != 0,
                       .write = (status & MYSQL_WAIT_WRITE) != 0,
                       .urgent = (status & MYSQL_WAIT_EXCEPT) != 0};
    Clock::time_point limit = until;
    bool libraryLimit = false;
    if (status & MYSQL_WAIT_TIMEOUT) {
        Clock::time_point own = after(std::chrono::milliseconds(mysql_get_timeout_value_ms(m)));
        // With 5 s left, a library time-out of 2 s resumes the call with MYSQL_WAIT_TIMEOUT; with
        // 1 s left, the caller's deadline ends it.
        if (own < until) {
            limit = own;
            libraryLimit = true;
        }
    }
    std::optional<SocketReady> ready = waitSocket(mysql_get_socket(m), wanted, limit);
    if (!ready) {
        if (!libraryLimit)
            return std::nullopt;
        return Resume{MYSQL_WAIT_TIMEOUT, {}};
    }
    int events = (ready->read ? MYSQL_WAIT_READ : 0) | (ready->write ? MYSQL_WAIT_WRITE : 0) |
                 (ready->urgent ? MYSQL_WAIT_EXCEPT : 0);
    // A broken socket awaited for urgent data alone sets no event; the library then gets back the
    // events it asked for, so that it goes on and meets the error.
    return Resume{events != 0 ? events : status & ~MYSQL_WAIT_TIMEOUT, *ready};
}
