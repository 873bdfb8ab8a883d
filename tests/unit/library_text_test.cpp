#include <gtest/gtest.h>

#include <optional>
#include <string>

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
         }) {
        SCOPED_TRACE(c.shown);
        EXPECT_EQ(printableText(c.text), c.shown);
    }
}
