#include <gtest/gtest.h>

#include "mysql/internal/exchange.h"

// The library's wait hook reads the exchange under way; a session opened for
// a statement is an exchange inside the statement's, and once it is set up
// the statement's own bound must hold again, not "no limit".
TEST(Exchange, AnInnerExchangeHandsTheWaitsBackToTheOuterOne) {
    EXPECT_EQ(Exchange::current(), nullptr);
    const Clock::time_point soon = Clock::now() + std::chrono::seconds(5);
    {
        Exchange outer(soon, "outer timed out");
        {
            Exchange inner(Reads::gathered);
            ASSERT_EQ(Exchange::current(), &inner);
            EXPECT_EQ(inner.deadline(), Clock::time_point::max());
            EXPECT_EQ(inner.reads(), Reads::gathered);
            inner.moveDeadline(soon + std::chrono::seconds(1), "inner timed out");
        }
        ASSERT_EQ(Exchange::current(), &outer);
        EXPECT_EQ(outer.deadline(), soon);
        EXPECT_EQ(outer.reads(), Reads::asTheyCome);
        EXPECT_EQ(outer.timedOut().text, "outer timed out");
        EXPECT_EQ(outer.timedOut().kind, Failure::Kind::timedOut);
    }
    EXPECT_EQ(Exchange::current(), nullptr);
}
