#pragma once

#include <chrono>
#include <cstddef>
#include <string>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <netdb.h>
#include <sys/socket.h>
#endif

// The platform seam of the network layer: everything that differs between
// POSIX sockets and Winsock stands behind these calls.

#ifdef _WIN32
using NativeSocket = SOCKET;
inline constexpr NativeSocket noSocket = INVALID_SOCKET;
#else
using NativeSocket = int;
inline constexpr NativeSocket noSocket = -1;
#endif

// Starts the platform's socket library once per process; idempotent.
void startNetworking();

// A non-blocking, close-on-exec TCP socket with keep-alive on (300 s idle and
// interval), or noSocket with lastSocketError() set.
NativeSocket openSocket(int family, int type, int protocol);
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

enum class Ready { read, write };

// Waits until the socket is ready or has failed; false once the deadline
// passes. A failed connect counts as ready, so the caller's next call sees it.
bool waitReady(NativeSocket socket, Ready what, std::chrono::steady_clock::time_point deadline);

// One wait on a socket for a client library that drives its own I/O: which
// of the asked events happened (readable takes in errors and hang-ups, so the
// library's next call sees them), none once timeoutMs passes (-1: no limit).
struct SocketEvents {
    bool readable = false;
    bool writable = false;
};
SocketEvents waitEvents(NativeSocket socket, bool read, bool write, int timeoutMs);

// The outcome of a connect that waitReady reported ready: 0 or the error code.
int pendingConnectError(NativeSocket socket);

// send and recv without a signal on a closed peer; -1 and lastSocketError()
// on failure.
long sendSome(NativeSocket socket, const char* data, std::size_t size);
long receiveSome(NativeSocket socket, char* data, std::size_t size);
