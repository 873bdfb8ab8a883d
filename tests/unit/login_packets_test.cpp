/*
 * Drives the packet readers of the login phase with hand-built bytes: whether TLS is offered,
 * which method a greeting names, and which method the server asked for last as a stream of packets
 * arrives. The first two are plain functions, asked again with a longer prefix each time.
 * AskedMethod keeps state between calls to feed(), so its test uses a new object for each way of
 * cutting the stream.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

#include "mysql/internal/login_packets.h"

namespace {

// The length has three bytes, so a payload must stay below 2^24 bytes; 65,536 is written 00 00 01.
std::string packet(std::uint8_t seq, const std::string& payload) {
    std::string out;
    out += static_cast<char>(payload.size() & 0xFF);
    out += static_cast<char>((payload.size() >> 8) & 0xFF);
    out += static_cast<char>((payload.size() >> 16) & 0xFF);
    out += static_cast<char>(seq);
    return out + payload;
}

// A protocol-10 greeting as a server sends it. The upper capabilities 0x0008
// announce login methods by name.
std::string greeting(std::uint16_t lowCapabilities, const std::string& method = "mysql_native_password",
                     char upperCapabilities = '\x08') {
    std::string payload = "\x0a" "10.11.6-MariaDB";
    payload += '\0';
    payload += std::string("\x07\x00\x00\x00", 4) + "abcdefgh" + '\0';
    payload += static_cast<char>(lowCapabilities & 0xFF);
    payload += static_cast<char>(lowCapabilities >> 8);
    // The upper capability byte is a parameter so that a case can clear the bit that announces a
    // method name while the name still follows in the packet.
    payload += std::string("\x2d\x02\x00", 3) + upperCapabilities + std::string("\x00\x15", 2);
    payload += std::string(10, '\0');
    payload += "ijklmnopqrst";
    payload += '\0';
    return packet(0, payload + method + '\0');
}

constexpr std::uint16_t withTls = 0xFFFE;
constexpr std::uint16_t withoutTls = 0xF7FE;  // all but the TLS bit, 0x0800

}  // namespace

TEST(TlsOffer, ReadsTheOfferOnceTheCapabilitiesHaveArrived) {
    const std::string offering = greeting(withTls);
    const std::string silent = greeting(withoutTls);
    // Version text, connection id, scramble and filler come first.
    const std::size_t decidedAt = 4 + 1 + 16 + 4 + 8 + 1 + 2;
    // At 35 bytes the low capability byte has arrived but not the high one, which carries 0x0800;
    // the 36th byte settles it.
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

TEST(GreetingMethod, NamesTheMethodOnceTheWholeGreetingHasArrived) {
    const std::string whole = greeting(withoutTls, "caching_sha2_password");
    // The greeting is 87 bytes long. Even at 86, where only the closing NUL is missing, there is
    // no answer, because a name without its end may be incomplete.
    for (std::size_t size = 0; size < whole.size(); ++size) {
        SCOPED_TRACE(size);
        EXPECT_EQ(greetingMethod(whole.substr(0, size)), std::nullopt);
    }
    EXPECT_EQ(greetingMethod(whole), "caching_sha2_password");
    EXPECT_EQ(greetingMethod(whole + "next"), "caching_sha2_password");
}

TEST(GreetingMethod, ReadsEachKindOfFirstPacket) {
    struct Case { std::string name; std::string arrived; std::optional<std::string> method; };
    // An empty method means the answer is final and names nothing, unlike nullopt, which means
    // more bytes are needed. Without the upper capability bit, the name in the packet is passed
    // over for mysql_native_password.
    for (const Case& c : {
             Case{"unknown method", greeting(withTls, "dialog_xyz"), "dialog_xyz"},
             Case{"no method by name", greeting(withTls, "ignored", '\x00'), "mysql_native_password"},
             // A pre-4.1 server sends no second scramble part.
             Case{"short scramble", packet(0, std::string("\x0a" "4.0\0" "\x01\0\0\0" "abcdefgh\0" "\xfe\xf7", 20)),
                  "mysql_old_password"},
             Case{"server error", packet(0, "\xff\x6a\x04Host is blocked"), ""},
             Case{"not a greeting", packet(0, "HTTP/1.1 400"), ""},
             // Not worth waiting for: no greeting is that long.
             Case{"announces 16 MiB", std::string("\xff\xff\xff\x00\x0a", 5), ""},
         }) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(greetingMethod(c.arrived), c.method);
    }
}

std::string switchTo(const std::string& method) {
    // The tail starts with a NUL, so without an explicit length it would be empty. The sequence
    // number is 2 even where a case puts this after packet 4, so AskedMethod must not depend on
    // it.
    return packet(2, "\xfe" + method + std::string("\0scrambleScrambleScra\0", 23));
}

TEST(AskedMethod, FollowsTheGreetingAndEachSwitchRequest) {
    struct Case { std::string name; std::string stream; std::optional<std::string> method; };
    const std::string hello = greeting(withoutTls, "caching_sha2_password");
    // The latest method named wins, and a bare 0xFE stands for mysql_old_password. The long
    // packet's length bytes 00 00 01 mean 65,536; all of it must be skipped, or the next header
    // would be looked for inside the filling.
    for (const Case& c : {
             Case{"greeting only", hello, "caching_sha2_password"},
             Case{"switch", hello + switchTo("mysql_clear_password"), "mysql_clear_password"},
             Case{"one-byte switch", hello + packet(2, "\xfe"), "mysql_old_password"},
             Case{"two switches", hello + switchTo("sha256_password") + packet(4, "\xfe"), "mysql_old_password"},
             // Full authentication's request and the public key come between.
             Case{"after more data", hello + packet(2, "\x01\x04") + packet(4, "\x01-----BEGIN PUBLIC KEY") +
                                         switchTo("dialog"), "dialog"},
             Case{"ok packet", hello + packet(2, std::string("\x00\x00\x00\x02\x00\x00\x00", 7)),
                  "caching_sha2_password"},
             Case{"error first", packet(0, "\xff\x6a\x04Host is blocked"), std::nullopt},
             // A packet too long for a login is passed over, and the next one read.
             Case{"long packet", hello + std::string("\x00\x00\x01\x02", 4) + std::string(65536, '\xfe') +
                                     switchTo("dialog"), "dialog"},
         }) {
        SCOPED_TRACE(c.name);
        AskedMethod whole;
        whole.feed(c.stream);
        EXPECT_EQ(whole.method(), c.method);
        // The library reads in pieces of any size.
        for (std::size_t piece : {1, 3, 7}) {
            // A four-byte header never arrives whole in pieces of 1 or 3, so what is left over has
            // to be kept between calls.
            AskedMethod split;
            for (std::size_t at = 0; at < c.stream.size(); at += piece)
                split.feed(std::string_view(c.stream).substr(at, piece));
            EXPECT_EQ(split.method(), c.method) << "in pieces of " << piece;
        }
    }
}
