#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "common/result.h"

// The platform seam of the network layer: everything that differs between
// POSIX sockets and Winsock stands behind these calls, and no system header
// comes in through this one.

// The system's socket handle as a plain integer of its width: Winsock's
// SOCKET is an unsigned integer the size of a pointer, INVALID_SOCKET all
// ones; elsewhere a socket is a file descriptor.
#ifdef _WIN32
using NativeSocket = std::uintptr_t;
inline constexpr NativeSocket noSocket = ~NativeSocket{0};
#else
using NativeSocket = int;
inline constexpr NativeSocket noSocket = -1;
#endif

// Whether a Unix-domain socket path can be dialled here. Windows builds say
// no rather than reach some other server on TCP.
bool unixSocketsAvailable();

// Starts the platform's socket library once per process; idempotent.
void startNetworking();

// A non-blocking, close-on-exec TCP socket with keep-alive on (keepAlive), or
// noSocket with lastSocketError() set.
NativeSocket openSocket(int family, int type, int protocol);

// The first keep-alive probe after this long without traffic, and the next
// ones as often. NAT tables, firewalls and load balancers drop a connection
// that stays quiet for some minutes (the shortest common limits are about a
// minute), and an operator may think that long over a question: a probe every
// 15 s keeps such a connection alive at the cost of one empty segment.
inline constexpr std::chrono::seconds keepAlivePeriod{15};

// Switches TCP keep-alive on with keepAlivePeriod. Every TCP socket the kit
// holds goes through it, those a client library opened included; a system
// that refuses the settings costs nothing worth failing over.
void keepAlive(NativeSocket socket);
void closeSocket(NativeSocket socket);

// The calling thread's last socket error code, and its text.
int lastSocketError();
std::string socketErrorText(int error);
// The resolver's failure code as text (getaddrinfo's status).
std::string lookupErrorText(int status, int systemError);

// A call that could not finish at once: connect in progress, or no data or
// buffer space yet.
bool isInProgress(int error);
bool isWouldBlock(int error);

using Clock = std::chrono::steady_clock;

struct SocketReady {
    bool read = false;
    bool write = false;
    bool urgent = false;
    bool failed = false;  // an error or hang-up is pending: the owner's next call reports it
};

// What the socket is ready for, or nothing once 'until' has passed
// (Clock::time_point::max(): no limit). A pending error or hang-up, a failed
// connect included, counts as ready for every wanted event.
std::optional<SocketReady> waitSocket(NativeSocket socket, SocketReady wanted, Clock::time_point until);

// The bytes that have arrived, left in place for the socket's owner; a
// failure once the peer has closed or the socket broke.
Result<std::string> peekArrived(NativeSocket socket);

// Ends both directions of a connection whose socket another owns: its
// owner's next read finds the end, and its next write fails.
void shutDown(NativeSocket socket);

// Keeps a library's blocking reads and writes on the socket from outlasting
// 'until' (Clock::time_point::max(): leaves them as they are) until
// releaseBlockingCalls. On POSIX each call gives up after a short slice, so
// the library comes back to its wait hook, which holds the deadline.
// Winsock's TLS layer takes such a slice for a lost connection, and shutting
// the socket down does not end a receive another thread is blocked in, so
// there each call's own time-outs are kept at the time left, renewed as it
// shrinks: the call that runs into the deadline fails just after it.
void boundBlockingCalls(NativeSocket socket, Clock::time_point until);

// The limits a library keeps on each single blocking read and write (zero:
// none).
struct CallLimits {
    std::chrono::milliseconds read{0};
    std::chrono::milliseconds write{0};
};

// Ends boundBlockingCalls: each blocking read and write is held to 'own'
// again.
void releaseBlockingCalls(NativeSocket socket, CallLimits own);

// The outcome of a connect that waitSocket reported ready: 0 or the error code.
int pendingConnectError(NativeSocket socket);

// send and recv without a signal on a closed peer; -1 and lastSocketError()
// on failure.
long sendSome(NativeSocket socket, const char* data, std::size_t size);
long receiveSome(NativeSocket socket, char* data, std::size_t size);
