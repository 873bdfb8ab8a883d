#include <gtest/gtest.h>

#include "common/text.h"

TEST(TrimSpace, RemovesUnicodeSpaceAtBothEnds) {
    struct Case { std::string_view in, out; };
    for (const Case& c : {Case{" 1 \r\n", "1"}, Case{"\u3000\u00a01\u2029\u0085", "1"},
                          Case{"\xEF\xBB\xBF" "1", "\xEF\xBB\xBF" "1"}, Case{"", ""},
                          Case{"\t\v\f", ""}, Case{"a b", "a b"}, Case{"\xff ", "\xff"}}) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(trimSpace(c.in), c.out);
    }
}

TEST(Quoted, EscapesWhatAQuotedTextMayNotHoldRaw) {
    struct Case { std::string_view in, out; };
    for (const Case& c : {Case{"", R"("")"}, Case{"abc", R"("abc")"}, Case{"a\"b\\c", R"("a\"b\\c")"},
                          Case{"\n\t\r", R"("\n\t\r")"}, Case{"\x01\x7f", R"("\x01\x7f")"},
                          Case{"密码", "\"密码\""}, Case{"\xff", R"("\xff")"}}) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(quoted(c.in), c.out);
    }
}

TEST(ParseDecimal, ReadsSignedDigitsInTheSigned64BitRange) {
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
