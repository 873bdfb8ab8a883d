/*
 * Splits an address into host and port text, then checks that the port can be dialled. dialAddress
 * builds on splitHostPort, which leaves the port's content unchecked and lets the host be empty.
 */
#include "net/address.h"

#include <fmt/format.h>

#include "common/text.h"

Result<HostPort> splitHostPort(std::string_view addr) {
    const auto fail = [&](std::string_view why) {
        return Failure{fmt::format("address {}: {}", addr, why)};
    };
    // The last colon parts host from port, as an IPv6 host has colons of its own.
    std::size_t colon = addr.rfind(':');
    if (colon == std::string_view::npos)
        return fail("missing port in address");
    std::string_view host;
    std::size_t hostStart = 0;
    std::size_t afterHost = 0;
    if (addr[0] == '[') {
        std::size_t end = addr.find(']');
        if (end == std::string_view::npos)
            return fail("missing ']' in address");
        if (end + 1 == addr.size())
            return fail("missing port in address");
        // In "[::1]:6379" the bracket closes at 4 and the last colon is at 5, so they meet;
        // "[::1]:80:90" has its last colon at 8 and is refused.
        if (end + 1 != colon)
            return fail(addr[end + 1] == ':' ? "too many colons in address" : "missing port in address");
        host = addr.substr(1, end - 1);
        hostStart = 1;
        afterHost = end + 1;
    } else {
        host = addr.substr(0, colon);
        if (host.find(':') != std::string_view::npos)
            return fail("too many colons in address");
    }
    // Beyond the one matched pair, a bracket is an error in the host and in the port alike.
    if (addr.find('[', hostStart) != std::string_view::npos)
        return fail("unexpected '[' in address");
    if (addr.find(']', afterHost) != std::string_view::npos)
        return fail("unexpected ']' in address");
    return HostPort{std::string(host), std::string(addr.substr(colon + 1))};
}

Result<DialAddress> dialAddress(std::string_view addr) {
    Result<HostPort> hostPort = splitHostPort(addr);
    if (!hostPort)
        return Failure{fmt::format("dial tcp: {}", hostPort.error())};
    ParsedInt port = parseDecimal(hostPort->port);
    if (port.error != NumberError::none || port.value < 1 || port.value > 65535)
        return Failure{fmt::format("dial tcp {}: invalid port", addr)};
    return DialAddress{std::move(hostPort->host), static_cast<std::uint16_t>(port.value)};
}
