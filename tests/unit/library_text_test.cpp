/*
 * Checks what happens to client library messages before they are shown: the closing error number
 * is read out of them, and characters that a terminal could act on are turned into visible
 * escapes. The last test sends a set of code points through a small encoder to compare the message
 * escaping with the quoting of values.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cstdint>
#include <optional>
#include <string>

#include "common/text.h"
#include "mysql/library_text.h"

TEST(TrailingCode, ReadsTheNumberTheLibraryAppends) {
    EXPECT_EQ(trailingCode("Can't connect to server on '127.0.0.1' (111)"), 111);
    EXPECT_EQ(trailingCode("Unknown server host 'x' (-2)"), -2);
    EXPECT_EQ(trailingCode("Can't connect (to) somewhere"), std::nullopt);
    EXPECT_EQ(trailingCode("Lost connection (reading)"), std::nullopt);
    EXPECT_EQ(trailingCode("Lost connection ()"), std::nullopt);
}

TEST(PrintableText, EscapesWhatATerminalWouldActOn) {
    struct Case { std::string text, shown; };
    for (const Case& c : {
             Case{"Access denied for user 'u'@'h'", "Access denied for user 'u'@'h'"},
             Case{"Plugin '\x12\xa9\x12\xeamysql_native_password'",
                  "Plugin '\\x12\\xa9\\x12\\xeamysql_native_password'"},
             Case{"line\nbreak\ttab\x1b[31m", "line\\x0abreak\\x09tab\\x1b[31m"},
             Case{"数据库 \xc2\x85 ok \xe2\x80\xa8", "数据库 \\u0085 ok \\u2028"},
             Case{std::string("nul\0end", 7), "nul\\x00end"},
             // Bidirectional and invisible controls would reorder or hide what
             // the operator reads around them.
             Case{"Unknown database 'abc\u202Edcb'", "Unknown database 'abc\\u202edcb'"},
             Case{"a\u200Bb\u200Fc\u2066d\u2069e\uFEFF", "a\\u200bb\\u200fc\\u2066d\\u2069e\\ufeff"},
             Case{"private \U000F0001", "private \\U000f0001"},
         }) {
        SCOPED_TRACE(c.shown);
        EXPECT_EQ(printableText(c.text), c.shown);
    }
}

namespace {

// Surrogates and values above 0x10FFFF are not checked. U+00E9 takes the two-byte branch: 0xC0 |
// 0x03 gives C3, and 0x80 | 0x29 gives A9.
std::string utf8(std::int32_t codePoint) {
    const auto byte = [](std::int32_t bits) { return static_cast<char>(bits); };
    if (codePoint < 0x80)
        return {byte(codePoint)};
    if (codePoint < 0x800)
        return {byte(0xC0 | codePoint >> 6), byte(0x80 | (codePoint & 0x3F))};
    if (codePoint < 0x10000)
        return {byte(0xE0 | codePoint >> 12), byte(0x80 | (codePoint >> 6 & 0x3F)),
                byte(0x80 | (codePoint & 0x3F))};
    return {byte(0xF0 | codePoint >> 18), byte(0x80 | (codePoint >> 12 & 0x3F)),
            byte(0x80 | (codePoint >> 6 & 0x3F)), byte(0x80 | (codePoint & 0x3F))};
}

}  // namespace

// A server's text and a value the kit quotes are shown under one rule, so a
// character that one of them escapes cannot reach the terminal through the
// other.
TEST(PrintableText, EscapesWhatQuotedEscapes) {
    for (std::int32_t codePoint :
         {0x09, 0x1B, 0x41, 0x7F, 0x85, 0xA0, 0xAD, 0xE9, 0x200B, 0x200E, 0x2028, 0x202A, 0x202E,
          0x2060, 0x2066, 0x2069, 0x3000, 0x4E2D, 0xE000, 0xFEFF, 0xFFFB, 0x1F600, 0xF0000}) {
        SCOPED_TRACE(fmt::format("U+{:04X}", codePoint));
        const std::string text = utf8(codePoint);
        // Proves the encoder first, since a wrong sequence would make the comparisons below speak
        // of another character.
        ASSERT_EQ(decodeUtf8(text).codePoint, codePoint);
        const bool shownAsItIs = printableText(text) == text;
        // Compares only whether both leave the character alone, not how they spell an escape. The
        // leading :: avoids std::quoted, which argument-dependent lookup could add for a
        // std::string.
        EXPECT_EQ(shownAsItIs, ::quoted(text) == "\"" + text + "\"");
        EXPECT_EQ(shownAsItIs, isPrintable(codePoint));
    }
}
