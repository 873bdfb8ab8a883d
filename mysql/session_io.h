#pragma once

#include <chrono>
#include <optional>
#include <string>

#include <mysql.h>

#include "net/connection.h"
#include "net/socket_wait.h"

// Driving the client library's non-blocking calls by one absolute deadline,
// so that a whole exchange with the server ends on time.

// The greeting and the login together, and then each ping, must end within
// this, however the peer paces its bytes; the client library's own time-outs
// only bound one read or write each.
inline constexpr std::chrono::seconds phaseLimit{5};

Clock::time_point after(std::chrono::nanoseconds limit);

// "5 s", or "1500 ms" for a limit of no whole seconds.
std::string limitText(std::chrono::nanoseconds limit);

// The library performs the TLS handshake on a blocking socket, beyond the
// reach of its non-blocking calls. The kit bounds each blocking call there
// (boundBlockingCalls): on POSIX it is cut into short slices, after which the
// library comes back to its wait hook, waitWithinPhase, which holds the waits
// to the deadline that a LibraryWaitsBound has set; on Windows the socket is
// shut down once that deadline has passed. Both programs open sessions on one thread.
class LibraryWaitsBound {
public:
    explicit LibraryWaitsBound(Clock::time_point until);
    ~LibraryWaitsBound();
    LibraryWaitsBound(const LibraryWaitsBound&) = delete;
    LibraryWaitsBound& operator=(const LibraryWaitsBound&) = delete;
    // Moves the deadline, e.g. once the connection is made.
    static void extendTo(Clock::time_point until);
};

int waitWithinPhase(my_socket socket, my_bool forReading, int timeoutMs);

// How to resume a non-blocking library call: with the events that happened,
// or with MYSQL_WAIT_TIMEOUT when the library's own time-out came first.
struct Resume {
    int status = 0;
    SocketReady ready;
};

// Nothing once 'until' has passed.
std::optional<Resume> awaitLibrary(MYSQL* m, int status, Clock::time_point until);

// Runs one non-blocking library call to its end: false when 'until' passed
// first, leaving the session mid-exchange.
template <typename Start, typename Continue>
bool finishBy(MYSQL* m, Clock::time_point until, Start start, Continue resume) {
    int status = start();
    while (status != 0) {
        std::optional<Resume> ready = awaitLibrary(m, status, until);
        if (!ready)
            return false;
        status = resume(ready->status);
    }
    return true;
}
