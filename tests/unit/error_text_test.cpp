/*
 * Pins how the number in closing parentheses is read back from a client library message, and the
 * exact wording that refuses a login method, with its name or without.
 */
#include <gtest/gtest.h>

#include <optional>

#include "mysql/internal/error_text.h"

TEST(TrailingCode, ReadsTheNumberTheLibraryAppends) {
    EXPECT_EQ(trailingCode("Can't connect to server on '127.0.0.1' (111)"), 111);
    EXPECT_EQ(trailingCode("Unknown server host 'x' (-2)"), -2);
    // Parentheses in mid-text, around a word or around nothing give no code rather than 0.
    EXPECT_EQ(trailingCode("Can't connect (to) somewhere"), std::nullopt);
    EXPECT_EQ(trailingCode("Lost connection (reading)"), std::nullopt);
    EXPECT_EQ(trailingCode("Lost connection ()"), std::nullopt);
}

TEST(MethodRefusal, NamesTheMethodTheServerAskedFor) {
    EXPECT_EQ(methodRefusal("dialog"),
              "Authentication plugin 'dialog' is not allowed by the connect string");
    EXPECT_EQ(methodRefusal(std::nullopt),
              "the server asked for an authentication plugin that the connect string does not allow");
}
