// GoogleTest, cross-built for Windows, runs its cases (under Wine here).
#include <gtest/gtest.h>
#include <hiredis/hiredis.h>

#include <fmt/format.h>

#include <string>
#include <vector>

namespace {

// Each entry of argv is a C string whose length the encoder finds with strlen, so an argument with
// an embedded NUL can't be tested here.
struct Encoded {
    std::vector<const char*> argv;
    std::string wire;
};

class EncoderTest : public ::testing::TestWithParam<Encoded> {};

TEST_P(EncoderTest, MatchesTheWireFormat) {
    // GetParam() is const, while the encoder takes a pointer to non-const elements, hence the
    // copy.
    std::vector<const char*> argv = GetParam().argv;
    char* cmd = nullptr;
    const int len = redisFormatCommandArgv(&cmd, static_cast<int>(argv.size()), argv.data(), nullptr);
    // A negative length ends the test here, before the cast below could turn it into a huge size.
    ASSERT_GE(len, 0);
    EXPECT_EQ(std::string(cmd, static_cast<size_t>(len)), GetParam().wire);
    redisFreeCommand(cmd);
}

INSTANTIATE_TEST_SUITE_P(Commands, EncoderTest, ::testing::Values(
    Encoded{{"PING"}, "*1\r\n$4\r\nPING\r\n"},
    Encoded{{"SELECT", "15"}, "*2\r\n$6\r\nSELECT\r\n$2\r\n15\r\n"},
    Encoded{{"AUTH", "\xe5\xaf\x86"}, "*2\r\n$4\r\nAUTH\r\n$3\r\n\xe5\xaf\x86\r\n"}));

TEST(Fmt, FormatsHeaderOnly) {
    EXPECT_EQ(fmt::format("{}:{}", "127.0.0.1", 3306), "127.0.0.1:3306");
}

}  // namespace
