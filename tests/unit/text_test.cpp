#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cstdint>
#include <string>

#include "common/text.h"

// Trimming goes by whole characters, not bytes: U+3000 and U+0085 go, while a byte order mark
// stays because it is not a space. A stray byte such as FF counts as text, so it stops the
// trimming and is kept.
TEST(TrimSpace, RemovesUnicodeSpaceAtBothEnds) {
    struct Case { std::string_view in, out; };
    // The byte order mark and the 1 are separate literals because a hex escape takes every hex
    // digit that follows: "\xBF1" would be one escape too large for a char.
    for (const Case& c : {Case{" 1 \r\n", "1"}, Case{"\u3000\u00a01\u2029\u0085", "1"},
                          Case{"\xEF\xBB\xBF" "1", "\xEF\xBB\xBF" "1"}, Case{"", ""},
                          Case{"\t\v\f", ""}, Case{"a b", "a b"}, Case{"\xff ", "\xff"}}) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(trimSpace(c.in), c.out);
    }
}

// The result includes the surrounding quotes. Line feed, tab and carriage return get their short
// escapes, while other control characters and bytes that are not UTF-8 become \x with two
// lowercase digits.
TEST(Quoted, EscapesWhatAQuotedTextMayNotHoldRaw) {
    struct Case { std::string_view in, out; };
    for (const Case& c : {Case{"", R"("")"}, Case{"abc", R"("abc")"}, Case{"a\"b\\c", R"("a\"b\\c")"},
                          Case{"\n\t\r", R"("\n\t\r")"}, Case{"\x01\x7f", R"("\x01\x7f")"},
                          Case{"密码", "\"密码\""}, Case{"\xff", R"("\xff")"}}) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(quoted(c.in), c.out);
    }
}

// The whole text must be a number: a blank, an underscore or a 0x prefix is a syntax error, and
// leading zeros do not mean octal. The smallest value has its own row because its magnitude,
// 9223372036854775808, is one more than a positive int64 can hold; without the minus sign the same
// digits are a range error.
TEST(ParseDecimal, ReadsSignedDigitsInTheSigned64BitRange) {
    // On either error the value is expected to be 0, not a partial result.
    struct Case { std::string_view text; std::int64_t value; NumberError error; };
    for (const Case& c : {Case{"0", 0, NumberError::none}, Case{"+7", 7, NumberError::none},
                          Case{"-007", -7, NumberError::none},
                          Case{"9223372036854775807", INT64_MAX, NumberError::none},
                          Case{"-9223372036854775808", INT64_MIN, NumberError::none},
                          Case{"9223372036854775808", 0, NumberError::range},
                          Case{"", 0, NumberError::syntax}, Case{"-", 0, NumberError::syntax},
                          Case{"1_000", 0, NumberError::syntax}, Case{"0x10", 0, NumberError::syntax},
                          Case{" 1", 0, NumberError::syntax}}) {
        SCOPED_TRACE(c.text);
        ParsedInt parsed = parseDecimal(c.text);
        EXPECT_EQ(parsed.value, c.value);
        EXPECT_EQ(parsed.error, c.error);
    }
}

TEST(EscapedText, EscapesWhatATerminalWouldActOn) {
    // Holds std::string, not a view, so that the row with a NUL can give its length, 7, and keep
    // what follows the NUL.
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
             // Marks and fillers that show as nothing or as a blank: a host
             // or a database name holding them would read as another.
             Case{"a\u061Cb\u180Ec\u034Fd", "a\\u061cb\\u180ec\\u034fd"},
             Case{"\u115F\u1160\u3164\uFFA0", "\\u115f\\u1160\\u3164\\uffa0"},
             Case{"\u2764\uFE0F \uFE00", "\u2764\\ufe0f \\ufe00"},
             Case{"flag\U000E0001\U000E0067\U000E007F", "flag\\U000e0001\\U000e0067\\U000e007f"},
         }) {
        // Traces the escaped form, so a failing row does not send its raw control characters to
        // the console.
        SCOPED_TRACE(c.shown);
        EXPECT_EQ(escapedText(c.text), c.shown);
    }
}

// Each end of the marks and fillers, beside the letters and signs next to
// them, which stay as they are.
TEST(IsPrintable, RefusesMarksAndFillersThatShowAsNothing) {
    struct Case { std::int32_t codePoint; bool printable; };
    // U+115F and U+1160 are adjacent, so their printable neighbours are 115E and 1161. U+1F3F4,
    // the flag that tag characters can follow, stays printable although the tags themselves do
    // not.
    for (const Case& c : {Case{0x034E, true}, Case{0x034F, false}, Case{0x0350, true},
                          Case{0x061B, true}, Case{0x061C, false}, Case{0x061F, true},
                          Case{0x115E, true}, Case{0x115F, false}, Case{0x1160, false},
                          Case{0x1161, true}, Case{0x1820, true}, Case{0x180E, false},
                          Case{0x3163, true}, Case{0x3164, false}, Case{0x3165, true},
                          Case{0xFDFD, true}, Case{0xFE00, false}, Case{0xFE0F, false},
                          Case{0xFE10, true}, Case{0xFF9F, true}, Case{0xFFA0, false},
                          Case{0xFFA1, true}, Case{0xE0000, false}, Case{0xE0001, false},
                          Case{0xE007F, false}, Case{0x1F3F4, true}}) {
        SCOPED_TRACE(fmt::format("U+{:04X}", c.codePoint));
        EXPECT_EQ(isPrintable(c.codePoint), c.printable);
    }
}

namespace {

// Encodes one code point without checking it, so callers must pass neither surrogates nor values
// above 10FFFF. U+4E2D takes the three-byte branch: 4E2D >> 12 is 4, giving E4; the middle six
// bits are 38, giving B8; the low six are 2D, giving AD.
std::string utf8(std::int32_t codePoint) {
    // The cast is needed because the braced returns build the string from a list of char, where
    // narrowing an int is an error.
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
TEST(EscapedText, EscapesWhatQuotedEscapes) {
    // Mixes code points that print with ones that do not, so a helper that escaped everything or
    // nothing would fail. The double quote and the backslash are left out, since quoted escapes
    // them for its own syntax.
    for (std::int32_t codePoint :
         {0x09, 0x1B, 0x41, 0x7F, 0x85, 0xA0, 0xAD, 0xE9, 0x200B, 0x200E, 0x2028, 0x202A, 0x202E,
          0x2060, 0x2066, 0x2069, 0x3000, 0x4E2D, 0xE000, 0xFEFF, 0xFFFB, 0x1F600, 0xF0000,
          0x034F, 0x061C, 0x115F, 0x180E, 0x3164, 0xFE0F, 0xFFA0, 0xE0041}) {
        SCOPED_TRACE(fmt::format("U+{:04X}", codePoint));
        const std::string text = utf8(codePoint);
        // Proves the encoding first: badly encoded text would be escaped as stray bytes and say
        // nothing about the code point. A failure here ends the whole test.
        ASSERT_EQ(decodeUtf8(text).codePoint, codePoint);
        const bool shownAsItIs = escapedText(text) == text;
        // The :: keeps argument-dependent lookup from finding std::quoted, which a std::string
        // argument would otherwise bring in wherever <iomanip> is included.
        EXPECT_EQ(shownAsItIs, ::quoted(text) == "\"" + text + "\"");
        EXPECT_EQ(shownAsItIs, isPrintable(codePoint));
    }
}

// What reaches the console: the same escapes, but the kit's own layout (the
// usage text's line breaks and tabs) stays, and text that is already
// printable, escapes included, passes as it is.
TEST(TerminalText, KeepsLineBreaksAndTabsOnly) {
    struct Case { std::string text, shown; };
    // A carriage return is escaped even though line feed and tab stay, since it would let later
    // text overwrite the line. Backslashes pass unchanged, so text that escapedText has already
    // treated is not escaped twice.
    for (const Case& c : {
             Case{"Usage of ./01_Quarmet:\n  -host string\n    \tMySQL网络地址", 
                  "Usage of ./01_Quarmet:\n  -host string\n    \tMySQL网络地址"},
             Case{"-WRONGPASS \x1b[2J\x1b]0;owned\a \u202e \u2066 \u200b \ufeff\r",
                  "-WRONGPASS \\x1b[2J\\x1b]0;owned\\x07 \\u202e \\u2066 \\u200b \\ufeff\\x0d"},
             Case{"already \\x1b escaped", "already \\x1b escaped"},
             Case{"\xff\xfe", "\\xff\\xfe"},
         }) {
        SCOPED_TRACE(c.shown);
        EXPECT_EQ(terminalText(c.text), c.shown);
    }
}
