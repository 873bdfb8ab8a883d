/*
 * Opens TCP connections and moves bytes over them, with each wait held to the caller's deadline.
 * dial looks the host up, then tries its addresses in turn until one connects, and hands that
 * socket over in a Connection, which closes it when destroyed. The sockets are non-blocking: a
 * call that cannot finish reports so, and waitSocket then waits for the time left. One Deadline
 * spans lookup and connects together, so a slow step leaves less for the next.
 */
#include "net/connection.h"

#include <future>
#include <memory>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "common/handles.h"
#include "net/socket.h"
#include "net/system_sockets.h"

namespace {

using AddrInfoList = std::unique_ptr<addrinfo, Releaser<freeaddrinfo>>;

// Names the whole limit, not the time this step had left.
std::string timedOut(const Deadline& deadline) {
    return fmt::format("timed out after {} s", deadline.limit.count());
}

struct Lookup {
    int status = 0;
    // Kept with the status because the last error belongs to the thread that ran the lookup, and
    // the text is made on another.
    int systemError = 0;
    AddrInfoList addresses;
};

Lookup resolve(const std::string& host, const std::string& port, int flags) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    // Without a socket type the resolver may list the same address once for each type, and dial
    // would try it again.
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    hints.ai_flags = AI_NUMERICSERV | flags;
    addrinfo* found = nullptr;
    Lookup lookup;
    // An empty host means this machine, as the resolver reads a null name.
    lookup.status = getaddrinfo(host.empty() ? nullptr : host.c_str(), port.c_str(), &hints, &found);
    // Read at once, before another call can overwrite it; it matters only when the status points
    // to a system error.
    lookup.systemError = lastSocketError();
    lookup.addresses.reset(found);
    return lookup;
}

// The resolver takes no time limit, so a name is looked up on a thread of its
// own that the dial stops waiting for at the deadline; a run that gives up
// ends at once and takes the thread with it.
std::future<Lookup> startLookup(std::string host, std::string port) {
    std::promise<Lookup> promise;
    std::future<Lookup> result = promise.get_future();
    // The thread owns its host, port and promise, since it may outlive the caller. A future taken
    // from a promise does not block when dropped, as one from std::async would, so giving up at
    // the deadline is immediate.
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
    // EAI_NONAME from the numeric attempt means that the host is a name, so the real lookup
    // starts; other failures are reported as they are.
    if (lookup.status == EAI_NONAME) {
        std::future<Lookup> pending;
        // The system may refuse a new thread; that becomes a failed lookup instead of an exception
        // out of dial.
        try {
            pending = startLookup(address.host, port);
        } catch (const std::system_error& error) {
            return failed(error.what());
        }
        if (pending.wait_until(deadline.at) != std::future_status::ready)
            return failed(timedOut(deadline));
        lookup = pending.get();
    }
    if (lookup.status != 0)
        return failed(lookupErrorText(lookup.status, lookup.systemError));
    return std::move(lookup.addresses);
}

// The buffers start empty, so a failed conversion gives an empty host and port rather than stray
// bytes. IPv6 goes in brackets to keep its colons apart from the port's.
std::string numericPeer(const addrinfo& address) {
    char host[NI_MAXHOST] = "";
    char port[NI_MAXSERV] = "";
    getnameinfo(address.ai_addr, address.ai_addrlen, host, sizeof host, port, sizeof port,
                NI_NUMERICHOST | NI_NUMERICSERV);
    if (address.ai_family == AF_INET6)
        return fmt::format("[{}]:{}", host, port);
    return fmt::format("{}:{}", host, port);
}

// Connects a socket just opened (noSocket: its opening failed) to the
// address by the deadline; the failure is the system's reason.
Error connectBy(NativeSocket socket, const addrinfo& address, const Deadline& deadline) {
    // The reason is still the thread's last error, so nothing that could change it may come
    // between openSocket and this call.
    if (socket == noSocket)
        return socketErrorText(lastSocketError());
    if (connect(socket, address.ai_addr, static_cast<socklen_t>(address.ai_addrlen)) == 0)
        return {};
    int error = lastSocketError();
    if (!isInProgress(error))
        return socketErrorText(error);
    if (!waitSocket(socket, SocketReady{.write = true}, deadline.at))
        return timedOut(deadline);
    // A socket turns writable when its connect ends, whether it succeeded or failed; only the
    // pending error tells which.
    if (int outcome = pendingConnectError(socket))
        return socketErrorText(outcome);
    return {};
}

}  // namespace

Connection::Connection(Connection&& other) noexcept
    : socket_(std::exchange(other.socket_, noSocket)), peer_(std::move(other.peer_)) {}

Connection& Connection::operator=(Connection&& other) noexcept {
    // The swap passes the old socket to 'other', whose destructor closes it; assigning an object
    // to itself changes nothing.
    std::swap(socket_, other.socket_);
    std::swap(peer_, other.peer_);
    return *this;
}

Connection::~Connection() {
    if (socket_ != noSocket)
        closeSocket(socket_);
}

Result<Connection> dial(const DialAddress& address, const Deadline& deadline) {
    Result<AddrInfoList> addresses = lookupBy(address, deadline);
    if (!addresses)
        return Failure{addresses.error()};
    std::optional<std::string> firstFailure;
    for (const addrinfo* candidate = addresses->get(); candidate != nullptr;
         candidate = candidate->ai_next) {
        // Made anew for each address, so a failed attempt closes its socket before the next one
        // starts.
        Connection connection;
        connection.peer_ = numericPeer(*candidate);
        connection.socket_ = openSocket(candidate->ai_family, candidate->ai_socktype, candidate->ai_protocol);
        Error connected = connectBy(connection.socket_, *candidate, deadline);
        if (connected.ok())
            return connection;
        // The first address's failure is the one reported, even when later ones fail for other
        // reasons.
        if (!firstFailure)
            firstFailure = fmt::format("connect to {}: {}", connection.peer_, connected.error());
        if (Clock::now() >= deadline.at)
            break;
    }
    return Failure{firstFailure.value_or(fmt::format("lookup {}: no address", address.host))};
}

Error Connection::writeAll(std::string_view bytes, const Deadline& deadline) {
    while (!bytes.empty()) {
        // Sending comes first and waiting only when the system has no room; a partial send drops
        // the bytes taken and goes on with the rest.
        long sent = sendSome(socket_, bytes.data(), bytes.size());
        if (sent >= 0) {
            bytes.remove_prefix(static_cast<std::size_t>(sent));
            continue;
        }
        int error = lastSocketError();
        if (!isWouldBlock(error))
            return fmt::format("write to {}: {}", peer_, socketErrorText(error));
        if (!waitSocket(socket_, SocketReady{.write = true}, deadline.at))
            return fmt::format("write to {}: {}", peer_, timedOut(deadline));
    }
    return {};
}

// Appends at most 16 KiB a call, which may be just part of a reply, so a caller calls again until
// it has the whole. A wake-up without data goes back to waiting under the same deadline.
Error Connection::readSome(std::string& into, const Deadline& deadline) {
    for (;;) {
        if (!waitSocket(socket_, SocketReady{.read = true}, deadline.at))
            return fmt::format("read from {}: {}", peer_, timedOut(deadline));
        char chunk[16 * 1024];
        long received = receiveSome(socket_, chunk, sizeof chunk);
        if (received > 0) {
            into.append(chunk, static_cast<std::size_t>(received));
            return {};
        }
        if (received == 0)
            return fmt::format("read from {}: connection closed by the server", peer_);
        if (int error = lastSocketError(); !isWouldBlock(error))
            return fmt::format("read from {}: {}", peer_, socketErrorText(error));
    }
}

Error lookupHost(const std::string& host, const Deadline& deadline) {
    // Port 1 only fills the field: nothing is dialled.
    Result<AddrInfoList> found = lookupBy(DialAddress{host, 1}, deadline);
    if (!found)
        return found.failure();
    return {};
}
