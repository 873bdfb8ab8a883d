#include "net/connection.h"

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <future>
#include <memory>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "common/handles.h"

namespace {

using AddrInfoList = std::unique_ptr<addrinfo, Releaser<freeaddrinfo>>;

constexpr int keepAliveSeconds = 300;

std::string systemText(int error) {
    return std::system_category().message(error);
}

std::string timedOut(const Deadline& deadline) {
    return fmt::format("timed out after {} s", deadline.limit.count());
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

Lookup resolve(const std::string& host, const std::string& port, int flags) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    hints.ai_flags = AI_NUMERICSERV | flags;
    addrinfo* found = nullptr;
    Lookup lookup;
    // An empty host means this machine, as the resolver reads a null name.
    lookup.status = getaddrinfo(host.empty() ? nullptr : host.c_str(), port.c_str(), &hints, &found);
    lookup.systemError = errno;
    lookup.addresses.reset(found);
    return lookup;
}

// The resolver takes no time limit, so a name is looked up on a thread of its
// own that the dial stops waiting for at the deadline; a run that gives up
// ends at once and takes the thread with it.
std::future<Lookup> startLookup(std::string host, std::string port) {
    std::promise<Lookup> promise;
    std::future<Lookup> result = promise.get_future();
    std::thread([host = std::move(host), port = std::move(port),
                 promise = std::move(promise)]() mutable {
        promise.set_value(resolve(host, port, 0));
    }).detach();
    return result;
}

// A numeric address is taken as it stands, without a thread.
Result<AddrInfoList> lookupBy(const DialAddress& address, const Deadline& deadline) {
    const std::string port = std::to_string(address.port);
    const auto failed = [&](const std::string& why) {
        return Failure{fmt::format("lookup {}: {}", address.host, why)};
    };
    Lookup lookup = resolve(address.host, port, AI_NUMERICHOST);
    if (lookup.status == EAI_NONAME) {
        std::future<Lookup> pending;
        try {
            pending = startLookup(address.host, port);
        } catch (const std::system_error& error) {
            return failed(error.what());
        }
        if (pending.wait_until(deadline.at) != std::future_status::ready)
            return failed(timedOut(deadline));
        lookup = pending.get();
    }
    if (lookup.status == EAI_SYSTEM)
        return failed(systemText(lookup.systemError));
    if (lookup.status != 0)
        return failed(gai_strerror(lookup.status));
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
// long after the callers' own deadlines, so a system refusing these settings
// costs nothing worth failing over.
void enableKeepAlive(int fd) {
    int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &keepAliveSeconds, sizeof keepAliveSeconds);
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &keepAliveSeconds, sizeof keepAliveSeconds);
}

// The socket's pending connect finished: its outcome, or nothing on success.
Error connectOutcome(int fd) {
    int error = 0;
    socklen_t length = sizeof error;
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0)
        error = errno;
    return error == 0 ? Error() : systemText(error);
}

}  // namespace

Connection::Connection(Connection&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), peer_(std::move(other.peer_)) {}

Connection& Connection::operator=(Connection&& other) noexcept {
    std::swap(fd_, other.fd_);
    std::swap(peer_, other.peer_);
    return *this;
}

Connection::~Connection() {
    if (fd_ >= 0)
        close(fd_);
}

Result<Connection> dial(const DialAddress& address, const Deadline& deadline) {
    Result<AddrInfoList> addresses = lookupBy(address, deadline);
    if (!addresses)
        return Failure{addresses.error()};
    std::optional<std::string> firstFailure;
    for (const addrinfo* candidate = addresses->get(); candidate != nullptr;
         candidate = candidate->ai_next) {
        Connection connection;
        connection.peer_ = numericPeer(*candidate);
        connection.fd_ = socket(candidate->ai_family,
                                candidate->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC,
                                candidate->ai_protocol);
        Error failure;
        if (connection.fd_ < 0) {
            failure = systemText(errno);
        } else {
            enableKeepAlive(connection.fd_);
            if (connect(connection.fd_, candidate->ai_addr, candidate->ai_addrlen) != 0) {
                if (errno != EINPROGRESS && errno != EINTR)
                    failure = systemText(errno);
                else if (!waitReady(connection.fd_, POLLOUT, deadline.at))
                    failure = timedOut(deadline);
                else
                    failure = connectOutcome(connection.fd_);
            }
        }
        if (!failure)
            return connection;
        if (!firstFailure)
            firstFailure = fmt::format("connect to {}: {}", connection.peer_, *failure);
        if (Clock::now() >= deadline.at)
            break;
    }
    return Failure{firstFailure.value_or(fmt::format("lookup {}: no address", address.host))};
}

Error Connection::writeAll(std::string_view bytes, const Deadline& deadline) {
    while (!bytes.empty()) {
        ssize_t sent = send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent >= 0) {
            bytes.remove_prefix(static_cast<std::size_t>(sent));
        } else if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
            if (!waitReady(fd_, POLLOUT, deadline.at))
                return fmt::format("write to {}: {}", peer_, timedOut(deadline));
        } else {
            return fmt::format("write to {}: {}", peer_, systemText(errno));
        }
    }
    return std::nullopt;
}

Error Connection::readSome(std::string& into, const Deadline& deadline) {
    for (;;) {
        if (!waitReady(fd_, POLLIN, deadline.at))
            return fmt::format("read from {}: {}", peer_, timedOut(deadline));
        char chunk[16 * 1024];
        ssize_t received = recv(fd_, chunk, sizeof chunk, 0);
        if (received > 0) {
            into.append(chunk, static_cast<std::size_t>(received));
            return std::nullopt;
        }
        if (received == 0)
            return fmt::format("read from {}: connection closed by the server", peer_);
        if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
            return fmt::format("read from {}: {}", peer_, systemText(errno));
    }
}

Error lookupHost(const std::string& host, const Deadline& deadline) {
    return lookupBy(DialAddress{host, 1}, deadline).failure();
}
