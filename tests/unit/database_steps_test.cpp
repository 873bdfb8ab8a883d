#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

#include "common/handles.h"
#include "initialiser/database_steps.h"

// The answer is read from a FILE*, so every answer can be tried without a
// server or a terminal.
TEST(QueryUserInput, OnlyAnAnswerThatReadsAsOneConfirms) {
    struct Case { std::string_view input; bool confirmed; std::string_view shown; std::string_view left; };
    const Case cases[] = {
        {"1\n", true, "", ""},
        {" 1\r\n", true, "", ""},
        {"\u30001\u00a0\n", true, "", ""},
        {"+1\n", true, "", ""},
        {"01\n", true, "", ""},
        {"0\n", false, "", ""},
        {"2\n", false, "", ""},
        {"-1\n", false, "", ""},
        // Only the first line is taken; the rest stays for whoever reads next.
        {"1\n0\n", true, "", "0\n"},
        {"yes\n", false, "错误的输入(yes): parsing \"yes\": invalid syntax\n", ""},
        {"1 1\n", false, "错误的输入(1 1): parsing \"1 1\": invalid syntax\n", ""},
        {"\n", false, "错误的输入(): parsing \"\": invalid syntax\n", ""},
        {"99999999999999999999\n", false,
         "错误的输入(99999999999999999999): parsing \"99999999999999999999\": value out of range\n", ""},
        {"", false, "错误的输入(): EOF\n", ""},
        // A line that never ends is no answer, even when it reads as 1.
        {"1", false, "错误的输入(1): EOF\n", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        std::unique_ptr<std::FILE, Releaser<std::fclose>> input(std::tmpfile());
        ASSERT_NE(input, nullptr);
        std::fwrite(c.input.data(), 1, c.input.size(), input.get());
        std::rewind(input.get());
        testing::internal::CaptureStdout();
        bool confirmed = queryUserInput("tip", input.get());
        std::string shown = testing::internal::GetCapturedStdout();
        EXPECT_EQ(confirmed, c.confirmed);
        EXPECT_EQ(shown, "tip(1 是, 0 否):" + std::string(c.shown));
        std::string left;
        for (int ch; (ch = std::fgetc(input.get())) != EOF;)
            left += static_cast<char>(ch);
        EXPECT_EQ(left, c.left);
    }
}
