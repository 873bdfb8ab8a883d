#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/result.h"

struct HostPort {
    std::string host;  // without brackets
    std::string port;
};

// Splits "host:port" or "[host]:port"; the host comes back without brackets.
Result<HostPort> splitHostPort(std::string_view addr);

struct DialAddress {
    std::string host;  // without brackets
    std::uint16_t port;
};

// A TCP address to dial: "host:port" or "[host]:port" with a port from 1 to
// 65535. Port 0 is refused too: a client library would read it as its own
// default and reach a server that was never named.
Result<DialAddress> dialAddress(std::string_view addr);
