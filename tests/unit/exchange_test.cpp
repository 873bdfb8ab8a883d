#include <gtest/gtest.h>

#include "mysql/internal/exchange.h"
#include "mysql/internal/login_packets.h"

// The library's wait hook reads the exchange under way; a session opened for
// a statement is an exchange inside the statement's, and once it is set up
// the statement's own bound must hold again, not "no limit".
TEST(Exchange, AnInnerExchangeHandsTheWaitsBackToTheOuterOne) {
    EXPECT_EQ(Exchange::current(), nullptr);
    const Clock::time_point soon = Clock::now() + std::chrono::seconds(5);
    {
        Exchange outer(CallMode::nonBlocking, soon, "outer timed out");
        {
            Exchange inner(CallMode::nonBlocking);
            ASSERT_EQ(Exchange::current(), &inner);
            EXPECT_EQ(inner.deadline(), Clock::time_point::max());
            inner.moveDeadline(soon + std::chrono::seconds(1), "inner timed out");
        }
        ASSERT_EQ(Exchange::current(), &outer);
        EXPECT_EQ(outer.deadline(), soon);
        EXPECT_EQ(outer.timedOut().text, "outer timed out");
        EXPECT_EQ(outer.timedOut().kind, Failure::Kind::timedOut);
    }
    EXPECT_EQ(Exchange::current(), nullptr);
}

TEST(Exchange, WatchesAndFollowedReadsEndWithTheirScope) {
    Exchange opening(CallMode::blocking);
    EXPECT_EQ(opening.connectWatch(), nullptr);
    AskedMethod asked;
    MYSQL* session = reinterpret_cast<MYSQL*>(&asked);
    {
        Exchange::ConnectWatch first(opening, [](NativeSocket) { return true; });
        {
            Exchange::ConnectWatch second(opening, [](NativeSocket) { return false; });
            ASSERT_NE(opening.connectWatch(), nullptr);
            EXPECT_FALSE((*opening.connectWatch())(noSocket));
        }
        ASSERT_NE(opening.connectWatch(), nullptr);
        EXPECT_TRUE((*opening.connectWatch())(noSocket));
        Exchange::FollowReads follow(opening, session, asked);
        EXPECT_EQ(opening.follower(session), &asked);
        EXPECT_EQ(opening.follower(nullptr), nullptr);
    }
    EXPECT_EQ(opening.connectWatch(), nullptr);
    EXPECT_EQ(opening.follower(session), nullptr);
}
