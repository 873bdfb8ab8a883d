/*
 * Decodes the start of a login from raw bytes, each packet being a four-byte header and a payload.
 * tlsOffer and greetingMethod keep no state: they expect all bytes from the first header on, and
 * can be asked again as more arrive. AskedMethod instead takes each new block once and holds an
 * unfinished packet between calls. Both ways read the greeting's method through methodOfGreeting.
 */
#include "mysql/internal/login_packets.h"

#include <algorithm>
#include <cstdint>

namespace {

constexpr std::size_t headerSize = 4;
constexpr unsigned char protocolVersion = 10;
constexpr unsigned char errorPacket = 0xFF;
constexpr unsigned char switchRequest = 0xFE;
constexpr std::uint16_t clientSsl = 0x0800;
constexpr std::uint32_t pluginAuth = 0x00080000;
// No greeting or request to switch methods comes near this; longer packets
// of a login (none are) are passed over unread.
constexpr std::size_t longestLoginPacket = 16 * 1024;

// The length is the header's first three bytes, lowest first: 4A 00 00 gives 74, 00 01 00 gives
// 256. The fourth byte is not part of it. Callers make sure that the header is there.
std::size_t payloadSize(std::string_view packet) {
    return static_cast<unsigned char>(packet[0]) | static_cast<unsigned char>(packet[1]) << 8 |
           static_cast<std::size_t>(static_cast<unsigned char>(packet[2])) << 16;
}

// The first packet's payload once all of it has arrived.
std::optional<std::string_view> wholePayload(std::string_view arrived) {
    if (arrived.size() < headerSize)
        return std::nullopt;
    std::size_t size = payloadSize(arrived);
    // The check above keeps this subtraction from wrapping below zero.
    if (arrived.size() - headerSize < size)
        return std::nullopt;
    return arrived.substr(headerSize, size);
}

// Going through unsigned char keeps a byte above 0x7F from turning negative, and the 32-bit
// unsigned result can be shifted by 24.
std::uint32_t byteAt(std::string_view text, std::size_t at) {
    return static_cast<unsigned char>(text[at]);
}

// Without a NUL, find gives npos and the whole text is returned.
std::string_view untilNul(std::string_view text) {
    return text.substr(0, text.find('\0'));
}

// Where a greeting's low capability flags start, as the client library reads
// the payload: version text, NUL, connection id (4), first scramble part
// (8), filler (1). Nothing while the version text is still arriving.
std::optional<std::size_t> capabilitiesAt(std::string_view payload) {
    // The search starts at 1 because byte 0 is the protocol version. With "5.5" as version text
    // the NUL is at 4 and the flags start at 18.
    std::size_t nul = payload.find('\0', 1);
    if (nul == std::string_view::npos)
        return std::nullopt;
    return nul + 1 + 4 + 8 + 1;
}

// The method a greeting's payload names; empty when it is no greeting.
std::string methodOfGreeting(std::string_view payload) {
    if (payload.empty() || static_cast<unsigned char>(payload[0]) != protocolVersion)
        return {};
    // After the low capabilities (2): character set (1), status (2), upper
    // capabilities (2), scramble length (1), reserved (10), then the
    // scramble's second part, whose length with the first's is the scramble
    // length, and the method's name.
    std::optional<std::size_t> at = capabilitiesAt(payload);
    if (!at)
        return {};
    std::size_t capabilities = *at;
    // 18 is the sum of the fields listed above: 2 + 1 + 2 + 2 + 1 + 10.
    std::size_t secondPart = capabilities + 18;
    if (payload.size() < secondPart + 13)
        return "mysql_old_password";
    // The flags lie in two halves: the upper one starts 5 bytes on, after the low half (2),
    // character set (1) and status (2).
    auto flags = static_cast<std::uint32_t>(byteAt(payload, capabilities) |
                                            byteAt(payload, capabilities + 1) << 8 |
                                            byteAt(payload, capabilities + 5) << 16 |
                                            byteAt(payload, capabilities + 6) << 24);
    if ((flags & pluginAuth) == 0)
        return "mysql_native_password";
    std::size_t scrambleLength = byteAt(payload, capabilities + 7);
    // The scramble length counts the 8 bytes of the first part, which lie earlier, so they are
    // taken off. With a length of 21 the name starts 13 bytes after secondPart.
    std::size_t name = secondPart - 8 + scrambleLength;
    // A length under 8 would put the name before the second part; a name past the end would make
    // substr throw. A name exactly at the end is allowed and comes out empty.
    if (scrambleLength < 8 || name > payload.size())
        return {};
    return std::string(untilNul(payload.substr(name)));
}

}  // namespace

TlsOffer tlsOffer(std::string_view arrived) {
    // A header alone is not enough, since the payload's first byte is read next.
    if (arrived.size() <= headerSize)
        return TlsOffer::undecided;
    std::string_view payload = arrived.substr(headerSize);
    auto kind = static_cast<unsigned char>(payload[0]);
    if (kind == errorPacket)
        return TlsOffer::serverError;
    if (kind != protocolVersion)
        return TlsOffer::notOffered;
    std::optional<std::size_t> at = capabilitiesAt(payload);
    if (!at)
        return TlsOffer::undecided;
    std::size_t capabilities = *at;
    // The two low flag bytes settle the answer, so it can come before the rest of the greeting has
    // arrived.
    if (payload.size() < capabilities + 2)
        return TlsOffer::undecided;
    auto low = static_cast<std::uint16_t>(static_cast<unsigned char>(payload[capabilities]) |
                                          static_cast<unsigned char>(payload[capabilities + 1]) << 8);
    return (low & clientSsl) != 0 ? TlsOffer::offered : TlsOffer::notOffered;
}

std::optional<std::string> greetingMethod(std::string_view arrived) {
    // An empty name, not nullopt, tells the caller to stop waiting for a packet that will not be
    // read.
    if (arrived.size() >= headerSize && payloadSize(arrived) > longestLoginPacket)
        return std::string();
    std::optional<std::string_view> payload = wholePayload(arrived);
    if (!payload)
        return std::nullopt;
    return methodOfGreeting(*payload);
}

// Blocks may cut packets anywhere or hold several. Each turn moves bytes into pending_ up to the
// next goal, first the header, then header plus payload. A packet with a 7-byte payload is thus
// gathered as 4 and then 11 bytes, even if it comes one byte at a time.
void AskedMethod::feed(std::string_view bytes) {
    while (!bytes.empty()) {
        if (skip_ > 0) {
            std::size_t skipped = std::min(skip_, bytes.size());
            skip_ -= skipped;
            bytes.remove_prefix(skipped);
            continue;
        }
        std::size_t wanted = headerSize;
        if (pending_.size() >= headerSize) {
            std::size_t size = payloadSize(pending_);
            if (size > longestLoginPacket) {
                // The header has already been consumed, so only the payload is left to skip.
                skip_ = size;
                pending_.clear();
                continue;
            }
            wanted += size;
        }
        std::size_t taken = std::min(wanted - pending_.size(), bytes.size());
        pending_.append(bytes.substr(0, taken));
        bytes.remove_prefix(taken);
        // A goal above the header size means that a payload was awaited and is now complete; a
        // header just completed stays in pending_ for the next turn.
        if (pending_.size() == wanted && wanted > headerSize) {
            take(std::string_view(pending_).substr(headerSize));
            // A packet without payload ends with its header. Dropping it here means that take gets
            // at least one byte, which it relies on when it reads payload[0].
            pending_.clear();
        } else if (pending_.size() == headerSize && payloadSize(pending_) == 0) {
            pending_.clear();
        }
    }
}

void AskedMethod::take(std::string_view payload) {
    if (!greeted_) {
        // The first payload counts as the greeting even if it yields no name; later ones are only
        // checked for a switch request.
        greeted_ = true;
        if (std::string name = methodOfGreeting(payload); !name.empty())
            method_ = std::move(name);
        return;
    }
    if (static_cast<unsigned char>(payload[0]) != switchRequest)
        return;
    if (payload.size() == 1) {
        method_ = "mysql_old_password";
        return;
    }
    std::string_view name = untilNul(payload.substr(1));
    // A request with an empty name leaves the earlier method in place.
    if (!name.empty())
        method_ = std::string(name);
}
