#include "envcheck/redis_check.h"

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "common/console.h"
#include "common/handles.h"
#include "envcheck/resp.h"
#include "initialiser/connect_str.h"

namespace {

using Clock = std::chrono::steady_clock;
using AddrInfoList = std::unique_ptr<addrinfo, Releaser<freeaddrinfo>>;

// Bounds the dial, name lookup included, and then each write and each read on
// its own, so a server that accepts and stays silent still ends the check.
constexpr std::chrono::seconds ioLimit{5};
constexpr int keepAliveSeconds = 300;

class Socket {
public:
    explicit Socket(int fd = -1) : fd_(fd) {}
    Socket(Socket&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Socket& operator=(Socket&& other) noexcept {
        std::swap(fd_, other.fd_);
        return *this;
    }
    ~Socket() {
        if (fd_ >= 0)
            close(fd_);
    }
    int fd() const { return fd_; }

private:
    int fd_;
};

struct Link {
    std::string redisUrl;
    std::string peer;  // numeric "host:port", as the failure lines name it
    Socket socket;
    std::string unread;  // bytes received beyond the replies taken so far
};

template <typename... Args>
[[noreturn]] void failCheck(const std::string& redisUrl, fmt::format_string<Args...> format,
                            Args&&... args) {
    fatal("连接 Redis({}) 失败: {}", redisUrl, fmt::format(format, std::forward<Args>(args)...));
}

std::string systemText(int error) {
    return std::system_category().message(error);
}

std::string timedOut() {
    return fmt::format("timed out after {} s", ioLimit.count());
}

// False once the deadline passes. Any other wake-up, errors included, lets the
// caller's next socket call report what happened.
bool waitReady(int fd, short events, Clock::time_point deadline) {
    for (;;) {
        auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0)
            return false;
        pollfd entry{fd, events, 0};
        int ready = poll(&entry, 1, static_cast<int>(left.count()));
        if (ready > 0 || (ready < 0 && errno != EINTR))
            return true;
    }
}

struct Lookup {
    int status = 0;
    int systemError = 0;
    AddrInfoList addresses;
};

// The resolver takes no time limit, so it runs on a thread of its own that the
// check stops waiting for at the deadline; a run that gives up ends at once and
// takes the thread with it.
std::future<Lookup> startLookup(std::string host, std::string port) {
    std::promise<Lookup> promise;
    std::future<Lookup> result = promise.get_future();
    std::thread([host = std::move(host), port = std::move(port),
                 promise = std::move(promise)]() mutable {
        addrinfo hints{};
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_STREAM;
        hints.ai_protocol = IPPROTO_TCP;
        hints.ai_flags = AI_NUMERICSERV;
        addrinfo* found = nullptr;
        Lookup lookup;
        // An empty host means this machine, as the resolver reads a null name.
        lookup.status =
            getaddrinfo(host.empty() ? nullptr : host.c_str(), port.c_str(), &hints, &found);
        lookup.systemError = errno;
        lookup.addresses.reset(found);
        promise.set_value(std::move(lookup));
    }).detach();
    return result;
}

AddrInfoList lookupOrFatal(const std::string& redisUrl, const std::string& host,
                           const std::string& port, Clock::time_point deadline) {
    std::future<Lookup> pending;
    try {
        pending = startLookup(host, port);
    } catch (const std::system_error& error) {
        failCheck(redisUrl, "lookup {}: {}", host, error.what());
    }
    if (pending.wait_until(deadline) != std::future_status::ready)
        failCheck(redisUrl, "lookup {}: {}", host, timedOut());
    Lookup lookup = pending.get();
    if (lookup.status == EAI_SYSTEM)
        failCheck(redisUrl, "lookup {}: {}", host, systemText(lookup.systemError));
    if (lookup.status != 0)
        failCheck(redisUrl, "lookup {}: {}", host, gai_strerror(lookup.status));
    return std::move(lookup.addresses);
}

std::string numericPeer(const addrinfo& address) {
    char host[NI_MAXHOST] = "";
    char port[NI_MAXSERV] = "";
    getnameinfo(address.ai_addr, address.ai_addrlen, host, sizeof host, port, sizeof port,
                NI_NUMERICHOST | NI_NUMERICSERV);
    if (address.ai_family == AF_INET6)
        return fmt::format("[{}]:{}", host, port);
    return fmt::format("{}:{}", host, port);
}

// A peer that vanishes without a word is noticed by the keep-alive probes only
// long after the check's own deadlines, so a system refusing these settings
// costs nothing worth failing over.
void enableKeepAlive(int fd) {
    int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &keepAliveSeconds, sizeof keepAliveSeconds);
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &keepAliveSeconds, sizeof keepAliveSeconds);
}

std::optional<std::string> connectWithin(const addrinfo& address, Clock::time_point deadline,
                                         Socket& connected) {
    Socket socket(::socket(address.ai_family, address.ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC,
                           address.ai_protocol));
    if (socket.fd() < 0)
        return systemText(errno);
    enableKeepAlive(socket.fd());
    if (connect(socket.fd(), address.ai_addr, address.ai_addrlen) != 0) {
        if (errno != EINPROGRESS && errno != EINTR)
            return systemText(errno);
        if (!waitReady(socket.fd(), POLLOUT, deadline))
            return timedOut();
        int error = 0;
        socklen_t length = sizeof error;
        if (getsockopt(socket.fd(), SOL_SOCKET, SO_ERROR, &error, &length) != 0)
            error = errno;
        if (error != 0)
            return systemText(error);
    }
    connected = std::move(socket);
    return std::nullopt;
}

Link dialOrFatal(const std::string& redisUrl, const std::string& address) {
    std::string error;
    std::optional<DialAddress> target = dialAddress(address, error);
    if (!target)
        failCheck(redisUrl, "{}", error);

    Clock::time_point deadline = Clock::now() + ioLimit;
    AddrInfoList addresses = lookupOrFatal(redisUrl, target->host, std::to_string(target->port), deadline);
    std::optional<std::string> firstFailure;
    for (const addrinfo* candidate = addresses.get(); candidate != nullptr;
         candidate = candidate->ai_next) {
        Link link{redisUrl, numericPeer(*candidate), Socket(), {}};
        std::optional<std::string> failure = connectWithin(*candidate, deadline, link.socket);
        if (!failure)
            return link;
        if (!firstFailure)
            firstFailure = fmt::format("connect to {}: {}", link.peer, *failure);
        if (Clock::now() >= deadline)
            break;
    }
    failCheck(redisUrl, "{}",
              firstFailure.value_or(fmt::format("lookup {}: no address", target->host)));
}

void writeOrFatal(Link& link, std::string_view bytes) {
    Clock::time_point deadline = Clock::now() + ioLimit;
    while (!bytes.empty()) {
        ssize_t sent = send(link.socket.fd(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent >= 0) {
            bytes.remove_prefix(static_cast<std::size_t>(sent));
        } else if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
            if (!waitReady(link.socket.fd(), POLLOUT, deadline))
                failCheck(link.redisUrl, "write to {}: {}", link.peer, timedOut());
        } else {
            failCheck(link.redisUrl, "write to {}: {}", link.peer, systemText(errno));
        }
    }
}

// Exactly one reply, framed and held to the protocol's rules before the client
// library reads it.
std::string readReplyOrFatal(Link& link) {
    Clock::time_point deadline = Clock::now() + ioLimit;
    for (;;) {
        ScanResult scan = scanReply(link.unread);
        if (scan.status == ScanStatus::complete) {
            std::string reply = link.unread.substr(0, scan.length);
            link.unread.erase(0, scan.length);
            return reply;
        }
        if (scan.status == ScanStatus::malformed)
            failCheck(link.redisUrl, "protocol error: {}", scan.error);
        if (!waitReady(link.socket.fd(), POLLIN, deadline))
            failCheck(link.redisUrl, "read from {}: {}", link.peer, timedOut());
        char chunk[16 * 1024];
        ssize_t received = recv(link.socket.fd(), chunk, sizeof chunk, 0);
        if (received == 0)
            failCheck(link.redisUrl, "read from {}: connection closed by the server", link.peer);
        if (received > 0)
            link.unread.append(chunk, static_cast<std::size_t>(received));
        else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
            failCheck(link.redisUrl, "read from {}: {}", link.peer, systemText(errno));
    }
}

void commandOrFatal(Link& link, const std::string& command) {
    writeOrFatal(link, command);
    ReplyOutcome outcome = readReply(readReplyOrFatal(link));
    if (outcome.kind == ReplyKind::serverError)
        failCheck(link.redisUrl, "{}", outcome.text);
    if (outcome.kind == ReplyKind::malformed)
        failCheck(link.redisUrl, "protocol error: {}", outcome.text);
}

}  // namespace

void testRedis(Setting globalSetting) {
    const RedisConfig& redis = globalSetting.RedisConfig;
    std::string redisUrl =
        fmt::format("redis://:{}@{}:{}/{}", secretMask, redis.Host, redis.Port, redis.Db);
    Link link = dialOrFatal(redisUrl, fmt::format("{}:{}", redis.Host, redis.Port));
    commandOrFatal(link, authCommand(redis.Pass));
    commandOrFatal(link, pingCommand());
    commandOrFatal(link, selectCommand(redis.Db));
}
