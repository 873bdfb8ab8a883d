#pragma once

#include <chrono>
#include <optional>
#include <string>

#include <mysql.h>

#include "mysql/connect_str.h"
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

// The library's TLS layer reads and writes its socket with blocking calls,
// the TLS handshake included, even inside the library's non-blocking calls.
// The kit bounds each such call (boundBlockingCalls): on POSIX it is cut into
// short slices, after which the library comes back to its IO-wait hook,
// which holds the wait to the deadline of the exchange under way
// (mysql/internal/exchange.h); on Windows each call's own time-outs end it by that
// deadline.

// Where the library's TLS is Winsock's own, its non-blocking calls hand back
// TLS records undecrypted once the handshake is over; there a session that
// asks for TLS makes the library's blocking calls instead, each bounded by
// boundBlockingCalls. The build says which library the platform has.
inline constexpr bool tlsNeedsBlockingCalls = KIT_TLS_NEEDS_BLOCKING_CALLS;

enum class CallMode { nonBlocking, blocking };

// Picked once for a connect string: every session of a handle shares it.
inline CallMode callModeFor(const ConnectConfig& c) {
    return tlsNeedsBlockingCalls && c.tls != TlsMode::off ? CallMode::blocking
                                                           : CallMode::nonBlocking;
}

// How to resume a non-blocking library call: with the events that happened,
// or with MYSQL_WAIT_TIMEOUT when the library's own time-out came first.
struct Resume {
    int status = 0;
    SocketReady ready;
};

// Nothing once 'until' has passed.
std::optional<Resume> awaitLibrary(MYSQL* m, int status, Clock::time_point until);

// The library's own read and write time-outs, which it keeps on each single
// blocking read and write of an open session.
CallLimits ownCallLimits(MYSQL* m);

// While one lives, the session's blocking reads and writes end by 'until';
// then each is held to the library's own time-outs again.
class BlockingCallsBound {
public:
    BlockingCallsBound(MYSQL* m, Clock::time_point until) : m_(m), socket_(mysql_get_socket(m)) {
        boundBlockingCalls(socket_, until);
    }
    ~BlockingCallsBound() { releaseBlockingCalls(socket_, ownCallLimits(m_)); }
    BlockingCallsBound(const BlockingCallsBound&) = delete;
    BlockingCallsBound& operator=(const BlockingCallsBound&) = delete;

private:
    MYSQL* m_;
    NativeSocket socket_;
};

// Runs one non-blocking library call to its end: false when 'until' passed
// first, leaving the session mid-exchange. Under TLS the call still reads
// and writes through blocking calls, which are bounded too.
template <typename Start, typename Continue>
bool finishBy(MYSQL* m, Clock::time_point until, Start start, Continue resume) {
    BlockingCallsBound bound(m, until);
    int status = start();
    while (status != 0) {
        std::optional<Resume> ready = awaitLibrary(m, status, until);
        if (!ready)
            return false;
        status = resume(ready->status);
    }
    return true;
}

// As finishBy, for a session that makes blocking calls (CallMode::blocking):
// 'call' is the call's blocking form, and it fails should it still run at
// 'until', which leaves the session broken. False once 'until' has passed,
// however the call ended.
template <typename Call>
bool finishBlockingBy(MYSQL* m, Clock::time_point until, Call call) {
    BlockingCallsBound bound(m, until);
    call();
    return Clock::now() < until;
}

// One library call to its end by 'until', in the session's mode: 'start' and
// 'resume' are its non-blocking form, 'call' its blocking one. False when
// 'until' passed first, leaving the session mid-exchange.
template <typename Start, typename Continue, typename Call>
bool finishCall(CallMode mode, MYSQL* m, Clock::time_point until, Start start, Continue resume,
                Call call) {
    return mode == CallMode::blocking ? finishBlockingBy(m, until, call)
                                      : finishBy(m, until, start, resume);
}
