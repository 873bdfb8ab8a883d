/*
 * Carries out the network layer's socket calls on POSIX systems. Sockets opened here are
 * non-blocking, and waitSocket is where callers wait, by poll and an absolute deadline. Failures
 * travel as errno values, which the text functions turn into fixed wordings, or the library's text
 * for codes not in the tables. Blocking sockets that a library owns are handled apart, through
 * time-outs set on the socket itself.
 */
#include "net/socket.h"

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>

#include <cerrno>
#include <system_error>

bool unixSocketsAvailable() { return true; }

// POSIX sockets need no set-up.
void startNetworking() {}

NativeSocket openSocket(int family, int type, int protocol) {
    // Both flags are set as the socket is made, so no program started from another thread
    // meanwhile can inherit it.
    int fd = ::socket(family, type | SOCK_NONBLOCK | SOCK_CLOEXEC, protocol);
    if (fd < 0)
        return noSocket;
    keepAlive(fd);
    return fd;
}

// The results are ignored on purpose: a connection works without probes. How many probes may go
// unanswered stays the system's setting.
void keepAlive(NativeSocket socket) {
    int on = 1;
    int seconds = static_cast<int>(keepAlivePeriod.count());
    setsockopt(socket, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
    setsockopt(socket, IPPROTO_TCP, TCP_KEEPIDLE, &seconds, sizeof seconds);
    setsockopt(socket, IPPROTO_TCP, TCP_KEEPINTVL, &seconds, sizeof seconds);
}

void closeSocket(NativeSocket socket) { ::close(socket); }

int lastSocketError() { return errno; }

namespace {

// The reasons a dial or a lookup meets, worded alike whichever C library the
// program carries (operators' scripts match these lines); any other code
// keeps the library's own text.
struct Wording {
    int code;
    const char* text;
};

constexpr Wording socketWordings[] = {
    {ECONNREFUSED, "Connection refused"},
    {ECONNRESET, "Connection reset by peer"},
    {ECONNABORTED, "Software caused connection abort"},
    {ETIMEDOUT, "Connection timed out"},
    {EHOSTUNREACH, "No route to host"},
    {ENETUNREACH, "Network is unreachable"},
    {ENETDOWN, "Network is down"},
    {EADDRNOTAVAIL, "Cannot assign requested address"},
    {EAFNOSUPPORT, "Address family not supported by protocol"},
    {EPIPE, "Broken pipe"},
    {ENOENT, "No such file or directory"},
    {EACCES, "Permission denied"},
    {EMFILE, "Too many open files"},
};

constexpr Wording lookupWordings[] = {
    {EAI_NONAME, "Name or service not known"},
    {EAI_AGAIN, "Temporary failure in name resolution"},
    {EAI_FAIL, "Non-recoverable failure in name resolution"},
    {EAI_FAMILY, "ai_family not supported"},
    {EAI_SOCKTYPE, "ai_socktype not supported"},
    {EAI_SERVICE, "Servname not supported for ai_socktype"},
    {EAI_MEMORY, "Memory allocation failure"},
    {EAI_BADFLAGS, "Bad value for ai_flags"},
};

// Takes a table of either length; null tells the caller to use the library's own text.
template <std::size_t N>
const char* wordingOf(const Wording (&wordings)[N], int code) {
    for (const Wording& w : wordings)
        if (w.code == code)
            return w.text;
    return nullptr;
}

}  // namespace

std::string socketErrorText(int error) {
    const char* text = wordingOf(socketWordings, error);
    return text != nullptr ? text : std::system_category().message(error);
}

std::string lookupErrorText(int status, int systemError) {
    // EAI_SYSTEM says only that a system call failed; the reason is in the errno saved right after
    // the lookup.
    if (status == EAI_SYSTEM)
        return socketErrorText(systemError);
    const char* text = wordingOf(lookupWordings, status);
    return text != nullptr ? text : gai_strerror(status);
}

// A connect cut short by a signal goes on in the background, so EINTR is waited out like
// EINPROGRESS.
bool isInProgress(int error) { return error == EINPROGRESS || error == EINTR; }

// EINTR counts too: nothing was transferred, and the caller's loop simply tries again.
bool isWouldBlock(int error) { return error == EAGAIN || error == EWOULDBLOCK || error == EINTR; }

namespace {

// The time left as poll takes it: -1 waits without limit, 0 means that the deadline has passed.
// Rounding up makes 0.4 ms left a wait of 1 ms, not an early time-out. The cap of 1 << 30 ms,
// about 12 days, fits an int; waitSocket loops for anything longer.
int pollMilliseconds(Clock::time_point until) {
    if (until == Clock::time_point::max())
        return -1;
    auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now()).count();
    return static_cast<int>(std::clamp<std::int64_t>(left, 0, 1 << 30));
}

}  // namespace

std::optional<SocketReady> waitSocket(NativeSocket socket, SocketReady wanted, Clock::time_point until) {
    short events = static_cast<short>((wanted.read ? POLLIN : 0) | (wanted.write ? POLLOUT : 0) |
                                      (wanted.urgent ? POLLPRI : 0));
    for (;;) {
        int wait = pollMilliseconds(until);
        // Checked before poll, so once the deadline has passed even a ready socket gives nothing.
        if (wait == 0)
            return std::nullopt;
        pollfd entry{socket, events, 0};
        int ready = poll(&entry, 1, wait);
        // Each new round works out the time left again, so repeated signals cannot stretch the
        // wait.
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready == 0)
            continue;
        SocketReady outcome;
        // poll reports these three unasked. Marking the wanted read or write ready as well sends
        // the caller on to its next call, which returns the actual error.
        outcome.failed = ready < 0 || (entry.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0;
        outcome.read = wanted.read && (outcome.failed || (entry.revents & POLLIN) != 0);
        outcome.write = wanted.write && (outcome.failed || (entry.revents & POLLOUT) != 0);
        outcome.urgent = wanted.urgent && (entry.revents & POLLPRI) != 0;
        return outcome;
    }
}

Result<std::string> peekArrived(NativeSocket socket) {
    std::string bytes(64 * 1024, '\0');
    for (;;) {
        // MSG_PEEK leaves the bytes for the owner, and MSG_DONTWAIT returns at once even on a
        // blocking socket. One look sees at most 64 KiB.
        ssize_t got = recv(socket, bytes.data(), bytes.size(), MSG_PEEK | MSG_DONTWAIT);
        if (got > 0) {
            bytes.resize(static_cast<std::size_t>(got));
            return bytes;
        }
        if (got == 0)
            return Failure{"connection closed by the server"};
        // Nothing has arrived yet: an empty text, unlike the failure for a closed connection.
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            return std::string();
        if (errno != EINTR)
            return Failure{socketErrorText(errno)};
    }
}

// Linux wakes a poll on TCP only once the low-water mark is reached.
void shutDown(NativeSocket socket) { ::shutdown(socket, SHUT_RDWR); }

namespace {

void setCallLimits(NativeSocket socket, std::chrono::milliseconds read, std::chrono::milliseconds write) {
    // Splits the limit, as the microseconds must stay below a million: 1500 ms becomes 1 s and
    // 500000 us. Zero gives a zero timeval, which means no limit.
    const auto value = [](std::chrono::milliseconds limit) {
        timeval time{};
        time.tv_sec = static_cast<time_t>(limit.count() / 1000);
        time.tv_usec = static_cast<suseconds_t>(limit.count() % 1000 * 1000);
        return time;
    };
    timeval receive = value(read);
    timeval send = value(write);
    setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, &receive, sizeof receive);
    setsockopt(socket, SOL_SOCKET, SO_SNDTIMEO, &send, sizeof send);
}

}  // namespace

void boundBlockingCalls(NativeSocket socket, Clock::time_point until) {
    constexpr std::chrono::milliseconds slice{100};
    // The deadline itself is not kept here, only the 100 ms slice; the wait hook must check the
    // time between slices.
    if (until != Clock::time_point::max())
        setCallLimits(socket, slice, slice);
}

void releaseBlockingCalls(NativeSocket socket, CallLimits own) {
    // Limits of zero also lift the slices, leaving the calls unlimited.
    setCallLimits(socket, own.read, own.write);
}

int pendingConnectError(NativeSocket socket) {
    int error = 0;
    socklen_t length = sizeof error;
    // Reading SO_ERROR clears it, so the outcome can be had only once.
    if (getsockopt(socket, SOL_SOCKET, SO_ERROR, &error, &length) != 0)
        return errno;
    return error;
}

long sendSome(NativeSocket socket, const char* data, std::size_t size) {
    // Without MSG_NOSIGNAL, a write to a closed peer would raise SIGPIPE, which ends the process
    // by default; with it the call fails with EPIPE.
    return static_cast<long>(::send(socket, data, size, MSG_NOSIGNAL));
}

long receiveSome(NativeSocket socket, char* data, std::size_t size) {
    // Zero means that the peer has ended its side, not that no data is there yet; that is -1 with
    // EAGAIN.
    return static_cast<long>(::recv(socket, data, size, 0));
}
