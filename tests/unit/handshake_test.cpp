/*
 * Feeds hand-built server packets to the code that decides, from the bytes received so far,
 * whether a server offers TLS, and to the code that reads a login method out of a switch request.
 * packet() frames a payload, greeting() builds a whole first packet around a given capability
 * word, and the tests cut or extend those bytes to show when an answer may be given.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

#include "mysql/handshake.h"

namespace {

// The header is the payload length in three bytes, lowest first, then the sequence number: a
// 300-byte payload starts 2C 01 00.
std::string packet(std::uint8_t seq, const std::string& payload) {
    std::string out;
    out += static_cast<char>(payload.size() & 0xFF);
    out += static_cast<char>((payload.size() >> 8) & 0xFF);
    out += static_cast<char>((payload.size() >> 16) & 0xFF);
    out += static_cast<char>(seq);
    return out + payload;
}

// A protocol-10 greeting as a server sends it.
std::string greeting(std::uint16_t lowCapabilities) {
    // The literal is split because "\x0a10" would be read as one longer hex escape.
    std::string payload = "\x0a" "10.11.6-MariaDB";
    payload += '\0';
    payload += std::string("\x07\x00\x00\x00", 4) + "abcdefgh" + '\0';
    payload += static_cast<char>(lowCapabilities & 0xFF);
    payload += static_cast<char>(lowCapabilities >> 8);
    payload += std::string("\x2d\x02\x00\x08\x00\x15", 6) + std::string(10, '\0');
    payload += "ijklmnopqrst";
    payload += '\0';
    return packet(0, payload + "mysql_native_password" + '\0');
}

constexpr std::uint16_t withTls = 0xFFFE;
constexpr std::uint16_t withoutTls = 0xF7FE;  // all but the TLS bit, 0x0800

}  // namespace

TEST(TlsOffer, ReadsTheOfferOnceTheCapabilitiesHaveArrived) {
    const std::string offering = greeting(withTls);
    const std::string silent = greeting(withoutTls);
    // Version text, connection id, scramble and filler come first.
    const std::size_t decidedAt = 4 + 1 + 16 + 4 + 8 + 1 + 2;
    // The sum is 36. With 35 bytes only the low capability byte is there, and the TLS bit sits in
    // the high one, so neither greeting may be decided yet.
    for (std::size_t size = 0; size < decidedAt; ++size) {
        SCOPED_TRACE(size);
        EXPECT_EQ(tlsOffer(offering.substr(0, size)), TlsOffer::undecided);
        EXPECT_EQ(tlsOffer(silent.substr(0, size)), TlsOffer::undecided);
    }
    EXPECT_EQ(tlsOffer(offering.substr(0, decidedAt)), TlsOffer::offered);
    EXPECT_EQ(tlsOffer(silent.substr(0, decidedAt)), TlsOffer::notOffered);
    EXPECT_EQ(tlsOffer(offering + "more"), TlsOffer::offered);
}

TEST(TlsOffer, TellsRefusalsAndForeignGreetingsApart) {
    struct Case { std::string arrived; TlsOffer offer; };
    for (const Case& c : {
             Case{packet(0, "\xff\x6a\x04Host is blocked"), TlsOffer::serverError},
             Case{packet(0, std::string("\x09" "4.0\0", 5) + std::string(20, 'x')), TlsOffer::notOffered},
             Case{packet(0, "HTTP/1.1 400"), TlsOffer::notOffered},
             // A 1,000-byte greeting that has not got past its version text.
             Case{std::string("\xe8\x03\x00\x00\x0a", 5) + std::string(300, 'x'), TlsOffer::undecided},
         }) {
        SCOPED_TRACE(testing::PrintToString(c.arrived));
        EXPECT_EQ(tlsOffer(c.arrived), c.offer);
    }
}

TEST(SwitchRequestMethod, NamedOnlyByAWholeSwitchRequest) {
    EXPECT_EQ(switchRequestMethod(packet(2, std::string("\xfe" "mysql_clear_password\0", 22))),
              "mysql_clear_password");
    EXPECT_EQ(switchRequestMethod(packet(2, std::string("\xfe" "dialog\0scramble", 15))), "dialog");
    EXPECT_EQ(switchRequestMethod(packet(2, std::string("\x00\x00\x00\x02\x00\x00\x00", 7))), std::nullopt);
    // The header announces 0x16 = 22 bytes but six follow, so the name may be cut short and is not
    // reported.
    EXPECT_EQ(switchRequestMethod(std::string("\x16\x00\x00\x02\xfe" "mysql", 10)), std::nullopt);
}
