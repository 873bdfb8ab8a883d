#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "envcheck/json_text.h"

// The reader's quote of what it read last goes, whatever it holds; the cause
// and what was expected stay.
TEST(SyntaxErrorText, DropsWhatTheReaderReadLast) {
    constexpr std::string_view prefix = "[json.exception.parse_error.101] parse error at line 1, column 9: ";
    struct Case { std::string_view cause, lastRead, shown; };
    for (const Case& c : {
             Case{"syntax error while parsing value - invalid literal; last read: '\"pw'; expected x'; "
                  "expected '}'",
                  "\"pw'; expected x", "syntax error while parsing value - invalid literal; expected '}'"},
             Case{"syntax error while parsing value - invalid string: missing closing quote; last read: '\"pw",
                  "\"pw", "syntax error while parsing value - invalid string: missing closing quote"},
             // A quote that does not match what the reader reported.
             Case{"syntax error while parsing value - invalid literal; last read: 'pw<U+000C>'; expected '}'",
                  "pw\f", "syntax error while parsing value - invalid literal"},
             Case{"syntax error while parsing object - unexpected string literal; expected '}'", "\"pw\"",
                  "syntax error while parsing object - unexpected string literal; expected '}'"}}) {
        SCOPED_TRACE(c.cause);
        EXPECT_EQ(syntaxErrorText("{\"a\": \"pw", 8, std::string(prefix) + std::string(c.cause), c.lastRead),
                  "parse error at line 1, column 8: " + std::string(c.shown));
    }
}
