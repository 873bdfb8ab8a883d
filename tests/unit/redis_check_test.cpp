/*
 * Checks that testRedis ends the process with status 1 when host and port form no address to dial,
 * and that its message shows the password only as asterisks.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "envcheck/redis_check.h"

TEST(RedisCheck, RefusesAnUndiallableAddressWithTheMaskedUrl) {
    struct Case { std::string host; std::int64_t port; std::string address, why; };
    // The address goes into a regular expression, so its dots are escaped; the unescaped dots in
    // the reason match any character.
    for (const Case& c : {
             Case{"::1", 6379, "::1:6379", "dial tcp: address ::1:6379: too many colons in address"},
             Case{"127.0.0.1", 70000, R"(127\.0\.0\.1:70000)", "dial tcp 127.0.0.1:70000: invalid port"},
             Case{"127.0.0.1", -1, R"(127\.0\.0\.1:-1)", "dial tcp 127.0.0.1:-1: invalid port"},
             Case{"127.0.0.1", 0, R"(127\.0\.0\.1:0)", "dial tcp 127.0.0.1:0: invalid port"}}) {
        SCOPED_TRACE(c.why);
        Setting setting;
        setting.RedisConfig = {c.host, c.port, 0, "s3cret"};
        EXPECT_EXIT(testRedis(setting), testing::ExitedWithCode(1),
                    R"(Redis\(redis://:\*\*\*\*\*\*@)" + c.address + R"(/0\) 失败: )" + c.why + "\n$");
    }
}
