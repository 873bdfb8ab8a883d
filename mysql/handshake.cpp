/*
 * Reads the server's first packets out of raw bytes that may stop anywhere. tlsOffer works on a
 * partial greeting and answers once the capability bytes are present, while switchRequestMethod
 * needs the whole packet, as a name cut short would pass for a complete one. Both skip the packet
 * header first.
 */
#include "mysql/handshake.h"

#include <cstdint>

namespace {

constexpr std::size_t headerSize = 4;
constexpr unsigned char protocolVersion = 10;
constexpr unsigned char errorPacket = 0xFF;
constexpr unsigned char switchRequest = 0xFE;
constexpr std::uint16_t clientSsl = 0x0800;

std::size_t payloadSize(std::string_view packet) {
    // The size is three bytes, lowest first: 01 02 00 gives 1 + 512 = 513. The casts keep bytes
    // from 0x80 up from turning negative. The caller must have checked that the bytes are there.
    return static_cast<unsigned char>(packet[0]) | static_cast<unsigned char>(packet[1]) << 8 |
           static_cast<std::size_t>(static_cast<unsigned char>(packet[2])) << 16;
}

// The first packet's payload once all of it has arrived.
std::optional<std::string_view> wholePayload(std::string_view arrived) {
    if (arrived.size() < headerSize)
        return std::nullopt;
    std::size_t size = payloadSize(arrived);
    // The subtraction cannot wrap, because shorter input has already returned.
    if (arrived.size() - headerSize < size)
        return std::nullopt;
    return arrived.substr(headerSize, size);
}

std::string_view untilNul(std::string_view text) {
    // Without a NUL, find gives npos and substr keeps the whole text.
    return text.substr(0, text.find('\0'));
}

}  // namespace

TlsOffer tlsOffer(std::string_view arrived) {
    // Equality counts as too short, since the first payload byte is read next.
    if (arrived.size() <= headerSize)
        return TlsOffer::undecided;
    std::string_view payload = arrived.substr(headerSize);
    auto kind = static_cast<unsigned char>(payload[0]);
    if (kind == errorPacket)
        return TlsOffer::serverError;
    if (kind != protocolVersion)
        return TlsOffer::notOffered;
    // Version text, NUL, connection id (4), first scramble part (8), filler
    // (1), then the low half of the capabilities.
    std::size_t nul = payload.find('\0', 1);
    if (nul == std::string_view::npos)
        return TlsOffer::undecided;
    // With a version text of six characters the NUL is at 7, so the field starts at 21 and 23
    // payload bytes are needed.
    std::size_t capabilities = nul + 1 + 4 + 8 + 1;
    if (payload.size() < capabilities + 2)
        return TlsOffer::undecided;
    auto low = static_cast<std::uint16_t>(static_cast<unsigned char>(payload[capabilities]) |
                                          static_cast<unsigned char>(payload[capabilities + 1]) << 8);
    return (low & clientSsl) != 0 ? TlsOffer::offered : TlsOffer::notOffered;
}

std::optional<std::string> switchRequestMethod(std::string_view arrived) {
    std::optional<std::string_view> payload = wholePayload(arrived);
    if (!payload || payload->size() < 2 || static_cast<unsigned char>((*payload)[0]) != switchRequest)
        return std::nullopt;
    std::string_view name = untilNul(payload->substr(1));
    if (name.empty())
        return std::nullopt;
    return std::string(name);
}
