#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "common/result.h"
#include "net/address.h"
#include "net/socket.h"

// How long the kit gives a server that does not answer: the MySQL connect
// and login together, each ping, the Redis dial with its name lookup, and
// each Redis write and reply. However a peer paces its bytes, an operator
// waits no longer than this on any one of them.
inline constexpr std::chrono::seconds serverAnswerLimit{5};

// The moment a whole exchange must end by, and the limit it was set from,
// which the failure text names.
struct Deadline {
    explicit Deadline(std::chrono::seconds limit) : limit(limit), at(Clock::now() + limit) {}
    // A moment set elsewhere (an exchange already under way), with the limit
    // it came from.
    Deadline(std::chrono::seconds limit, Clock::time_point at) : limit(limit), at(at) {}
    std::chrono::seconds limit;
    Clock::time_point at;
};

// One TCP connection whose every call ends by a time limit of its own. The
// error texts name the numeric peer and the system's reason, ready for a
// fatal line.
class Connection {
public:
    Connection() = default;
    Connection(Connection&& other) noexcept;
    Connection& operator=(Connection&& other) noexcept;
    ~Connection();

    const std::string& peer() const { return peer_; }  // "127.0.0.1:6379", "[::1]:6379"

    // Sends every byte, or fails once the deadline has passed.
    Error writeAll(std::string_view bytes, const Deadline& deadline);
    // Appends the bytes that arrive next to 'into', waiting up to the
    // deadline; a peer that closes the connection is a failure.
    Error readSome(std::string& into, const Deadline& deadline);

private:
    friend Result<Connection> dial(const DialAddress& address, const Deadline& deadline);
    NativeSocket socket_ = noSocket;
    std::string peer_;
};

// Resolves the host and connects to the first address that answers, the name
// lookup included, by the deadline; TCP keep-alive is on.
Result<Connection> dial(const DialAddress& address, const Deadline& deadline);

// Resolves a host name by the deadline, a numeric address at once; the
// failure reads "lookup db.example: Name or service not known".
Error lookupHost(const std::string& host, const Deadline& deadline);
