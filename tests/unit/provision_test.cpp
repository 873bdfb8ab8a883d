/*
 * Pins how versionValue reduces a server version to one number: ten times the first dot-separated
 * piece plus the second, where a piece that does not read as a whole number counts as 0.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string_view>

#include "initialiser/provision.h"

TEST(VersionValue, ReadsFirstTwoPieces) {
    struct Case { std::string_view version; std::int64_t value; };
    // "10.11.6" gives 10 * 10 + 11 = 111 and "5.-7" gives 50 - 7 = 43.
    const Case cases[] = {
        {"5.6.51", 56},
        {"5.7.44-log", 57},
        {"5.7-log", 50},
        {"8.0.36", 80},
        {"8.0.36-0ubuntu0.22.04.1", 80},
        {"10.11.6", 111},
        {"10.11.6-MariaDB-log", 111},
        {"5.10.1", 60},
        {"8", 80},
        {"5..7", 50},
        {".7", 7},
        {"", 0},
        {"5.+7", 57},
        {"5.-7", 43},
        {" 5.7", 7},
        {"5.7 ", 50},
        {"5. 7", 50},
        // A piece beyond 64 bits counts as 0, like any other non-number.
        {"99999999999999999999.1", 1},
        {"5.99999999999999999999", 50},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.version);
        EXPECT_EQ(versionValue(c.version), c.value);
    }
}
