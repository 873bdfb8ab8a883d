/*
 * Covers the Redis wire format from both ends: the commands built for sending and the replies
 * taken from received bytes. Replies pass two stages. scanReply looks at the bytes held so far and
 * answers with the length of the first whole reply, with an empty optional while more bytes are
 * needed, or with an error once no further bytes could help. readReply then takes a whole reply
 * and fails for an error reply or for one it cannot parse.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "envcheck/resp.h"
#include "failure_text.h"

using namespace std::string_literals;

// The number after $ counts bytes, not characters: the UTF-8 password has one character of one
// byte, one of two and one of three, so $6. The row with a NUL needs the s suffix, since a plain
// literal would end there and the password would lose its last two bytes.
TEST(RespCommand, SendsEveryArgumentAsBulkOfExactByteLength) {
    struct Case { std::string_view name; Result<std::string> bytes; std::string expected; };
    for (const Case& c : {
             Case{"auth empty", authCommand(""), "*2\r\n$4\r\nAUTH\r\n$0\r\n\r\n"},
             Case{"auth utf-8", authCommand("pä\xE5\xAF\x86"),
                  "*2\r\n$4\r\nAUTH\r\n$6\r\npä\xE5\xAF\x86\r\n"},
             Case{"auth crlf and nul", authCommand("a\r\n\0b"s),
                  "*2\r\n$4\r\nAUTH\r\n$5\r\na\r\n\0b\r\n"s},
             Case{"ping", pingCommand(), "*1\r\n$4\r\nPING\r\n"},
             Case{"select 0", selectCommand(0), "*2\r\n$6\r\nSELECT\r\n$1\r\n0\r\n"},
             Case{"select -1", selectCommand(-1), "*2\r\n$6\r\nSELECT\r\n$2\r\n-1\r\n"},
             Case{"select 15", selectCommand(15), "*2\r\n$6\r\nSELECT\r\n$2\r\n15\r\n"}}) {
        SCOPED_TRACE(c.name);
        // Stops the test before the next line dereferences a result that holds an error.
        ASSERT_TRUE(c.bytes) << c.bytes.error();
        EXPECT_EQ(*c.bytes, c.expected);
    }
    // Four bytes for the array header, four for the bulk header and six for PING with its CR LF.
    EXPECT_EQ(pingCommand()->size(), 14u);
}

// The length covers the first reply alone, so bytes of a following reply stay unread: "+OK"
// followed by "+PONG" gives 5. Bulk data is skipped by its announced length, which is why a CR LF
// inside it ends nothing. For nested arrays the parts add up, as in 4 + 4 + 5 + 4 = 17.
TEST(RespScan, FramesTheFirstWholeReply) {
    struct Case { std::string bytes; std::size_t length; };
    for (const Case& c : {
             Case{"+OK\r\n", 5}, Case{"+\r\n", 3}, Case{"-ERR DB index is out of range\r\n", 31},
             Case{":0\r\n", 4}, Case{":-9223372036854775808\r\n", 23}, Case{"$0\r\n\r\n", 6},
             Case{"$-1\r\n", 5}, Case{"$4\r\na\r\nb\r\n", 10}, Case{"$3\r\n\0\xff\n\r\n"s, 9},
             Case{"*0\r\n", 4}, Case{"*-1\r\n", 5}, Case{"*2\r\n+a\r\n:1\r\n", 12},
             Case{"*2\r\n*1\r\n$-1\r\n*0\r\n", 17}, Case{"*1\r\n*1\r\n*1\r\n:7\r\n", 16},
             Case{"+a\rb\r\n", 6}, Case{"+OK\r\n+PONG\r\n", 5}, Case{"*1\r\n+a\r\nhello", 8}}) {
        SCOPED_TRACE(testing::PrintToString(c.bytes));
        Result<std::optional<std::size_t>> scan = scanReply(c.bytes);
        ASSERT_TRUE(scan) << scan.error();
        EXPECT_EQ(*scan, c.length);
    }
}

TEST(RespScan, WaitsForMoreAtEveryPrefixOfAReply) {
    for (std::string reply : {"+OK\r\n"s, "-WRONGPASS no\r\n"s, ":-12\r\n"s, "$5\r\na\r\nbc\r\n"s,
                              "$-1\r\n"s, "*3\r\n$1\r\nx\r\n*1\r\n:1\r\n*-1\r\n"s}) {
        // Runs from no bytes at all to one byte short of the whole reply, so cuts fall inside
        // headers, inside data and between CR and LF. A reader that took any of these for a fault
        // would fail on a reply split across two reads.
        for (std::size_t size = 0; size < reply.size(); ++size) {
            std::string prefix = reply.substr(0, size);
            SCOPED_TRACE(testing::PrintToString(prefix));
            EXPECT_EQ(*scanReply(prefix), std::nullopt);
        }
    }
}

// Several rows are cut short on purpose. A single "h" or one wrong byte after the bulk data is
// already enough to refuse, and waiting for more would stall on a peer that sends nothing further.
TEST(RespScan, RefusesWhatTheProtocolForbidsAtOnce) {
    struct Case { std::string bytes; std::string_view error; };
    for (const Case& c : {
             Case{"hello\r\n", "unknown reply type byte 'h'"},
             Case{"h", "unknown reply type byte 'h'"},
             Case{"\r\n", "unknown reply type byte 0x0d"},
             Case{"*1\r\n\0"s, "unknown reply type byte 0x00"},
             Case{"+OK\n", "reply line not ended by CR LF"},
             Case{"*1\r\n:1\n", "reply line not ended by CR LF"},
             Case{"$3\nabc\r\n", "reply line not ended by CR LF"},
             Case{":12a\r\n", "invalid integer \"12a\""},
             Case{":\r\n", "invalid integer \"\""},
             Case{":+1\r\n", "invalid integer \"+1\""},
             Case{":9223372036854775808\r\n", "invalid integer \"9223372036854775808\""},
             Case{"$abc\r\n", "invalid bulk length \"abc\""},
             Case{"$-2\r\n", "invalid bulk length \"-2\""},
             Case{"$\r\n", "invalid bulk length \"\""},
             Case{"*-2\r\n", "invalid array length \"-2\""},
             Case{"*1x\r\n", "invalid array length \"1x\""},
             Case{"*2\r\n:1\r\n$x\r\n", "invalid bulk length \"x\""},
             Case{"$3\r\nabcXY", "bulk data not followed by CR LF"},
             Case{"$3\r\nabcX", "bulk data not followed by CR LF"},
             Case{"$3\r\nabc\rX", "bulk data not followed by CR LF"},
             Case{"$3\r\nabc\n\r", "bulk data not followed by CR LF"}}) {
        SCOPED_TRACE(testing::PrintToString(c.bytes));
        Result<std::optional<std::size_t>> scan = scanReply(c.bytes);
        ASSERT_FALSE(scan);
        EXPECT_EQ(scan.error(), c.error);
    }
}

// A peer may announce or stream far more than the check's replies ever hold;
// the scan refuses at the announcement, or once the bytes held pass the limit.
TEST(RespScan, RefusesRepliesBeyondTheLimit) {
    const auto bulk = [](std::size_t size) {
        return "$" + std::to_string(size) + "\r\n" + std::string(size, 'a') + "\r\n";
    };
    // Seven digits, so header and CR LF take twelve bytes.
    ASSERT_EQ(bulk(replyLimit - 12).size(), replyLimit);
    // A reply of exactly the limit is still accepted; the refusals below start one byte later.
    EXPECT_EQ(*scanReply(bulk(replyLimit - 12)), replyLimit);

    // The announced count 1048576 passes the check on array lengths, while 1048577 in the rows
    // below does not. Only the running total of bytes can stop this array, so elements are added
    // until that total exceeds the limit.
    std::string endlessArray = "*1048576\r\n";
    while (endlessArray.size() <= replyLimit)
        endlessArray += ":1\r\n";
    const std::string over = fmt::format("over the limit of {} bytes", replyLimit);
    const std::string longer = fmt::format("reply longer than {} bytes", replyLimit);
    struct Case { std::string name, bytes, error; };
    // The first three rows are refused on the announced number alone, with little or no data
    // behind it. The last three announce nothing too large and fail on the bytes held; the endless
    // line, for one, is a plus sign and replyLimit letters with no CR LF.
    for (const Case& c : {
             Case{"huge bulk", "$9223372036854775806\r\n", "bulk length 9223372036854775806 " + over},
             Case{"huge array", "*1048577\r\n", "array length 1048577 " + over},
             Case{"nested huge bulk", "*2\r\n:1\r\n$1048577\r\nabc", "bulk length 1048577 " + over},
             Case{"one byte too many", bulk(replyLimit - 11).substr(0, replyLimit + 1), longer},
             Case{"endless line", "+" + std::string(replyLimit, 'a'), longer},
             Case{"endless array", endlessArray, longer}}) {
        SCOPED_TRACE(c.name);
        Result<std::optional<std::size_t>> scan = scanReply(c.bytes);
        ASSERT_FALSE(scan);
        EXPECT_EQ(scan.error(), c.error);
    }
}

// A scan that called itself for each level would need 250000 stack frames here. The headers take 4
// * 250000 = 1000000 bytes, which stays within the reply limit, so depth is the only thing under
// test.
TEST(RespScan, DeepNestingCostsNoStack) {
    std::string reply;
    // As deep as the reply limit allows.
    for (int depth = 0; depth < 250000; ++depth)
        reply += "*1\r\n";
    // The innermost array still lacks its element, so the reply is incomplete; the single integer
    // added next closes all the levels at once.
    EXPECT_EQ(*scanReply(reply), std::nullopt);
    reply += ":1\r\n";
    EXPECT_EQ(*scanReply(reply), reply.size());
}

// Only a minus sign as the type byte of the outermost reply counts. Bulk data that starts with a
// minus and an error inside an array both pass. The bare "-" line must fail with an empty text,
// which the optional keeps apart from no failure at all.
TEST(RespRead, OnlyAnErrorReplyFailsTheCommand) {
    struct Case { std::string bytes; std::optional<std::string> error; };
    for (const Case& c : {
             Case{"-WRONGPASS invalid username-password pair or user is disabled.\r\n",
                  "WRONGPASS invalid username-password pair or user is disabled."},
             Case{"-\r\n", ""},
             Case{"+OK\r\n", std::nullopt}, Case{"+PONG\r\n", std::nullopt},
             Case{":1\r\n", std::nullopt}, Case{"$-1\r\n", std::nullopt},
             Case{"$3\r\n-no\r\n", std::nullopt},
             Case{"*1\r\n-ERR inside\r\n", std::nullopt},
             Case{"*-1\r\n", std::nullopt}}) {
        SCOPED_TRACE(testing::PrintToString(c.bytes));
        EXPECT_EQ(failureText(readReply(c.bytes)), c.error);
    }
}

TEST(RespRead, NestingBeyondTheLibraryIsAProtocolFault) {
    std::string reply;
    for (int depth = 0; depth < 9; ++depth)
        reply += "*1\r\n";
    reply += ":1\r\n";
    // Shows that the scan accepts the nine nested arrays, so the failure that follows comes from
    // readReply. A reply that was framed successfully can therefore still fail to be read.
    ASSERT_EQ(*scanReply(reply), reply.size());
    Error read = readReply(reply);
    ASSERT_TRUE(read.failed());
    EXPECT_TRUE(read.error().starts_with("protocol error: ")) << read.error();
}
