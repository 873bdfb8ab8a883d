#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/windows_command_line.h"

#ifdef _WIN32
#include <windows.h>
#include <shellapi.h>
#endif

namespace {

struct Case {
    std::u16string line;
    std::vector<std::u16string> words;  // as Windows splits the line
    std::vector<WordStretch> stretches;
    std::u16string hidden;
};

// Each line with the words Windows reads from it: the programs find a
// password's place in those words, and the line must lose exactly the
// characters that spell it.
const std::vector<Case>& cases() {
    static const std::vector<Case> table = {
        {u"prog -passwd secret -host h", {u"prog", u"-passwd", u"secret", u"-host", u"h"},
         {{2, 0, 6}}, u"prog -passwd xxxxxx -host h"},
        {u"\"C:\\kit dir\\01_Quarmet.exe\" -passwd=abc -userpasswd=\"p w\" -port 1",
         {u"C:\\kit dir\\01_Quarmet.exe", u"-passwd=abc", u"-userpasswd=p w", u"-port", u"1"},
         {{1, 8, 3}, {2, 12, 3}},
         u"\"C:\\kit dir\\01_Quarmet.exe\" -passwd=xxx -userpasswd=\"xxx\" -port 1"},
        // Backslashes and quotes that escape others are part of the value.
        {u"p -passwd a\\\"b\\\\\\\"c\\\\ -x", {u"p", u"-passwd", u"a\"b\\\"c\\\\", u"-x"},
         {{2, 0, 8}}, u"p -passwd xxxxxxxxxxx -x"},
        {u"p -passwd \"a b\\\\\" -x", {u"p", u"-passwd", u"a b\\", u"-x"}, {{2, 0, 4}},
         u"p -passwd \"xxxxx\" -x"},
        {u"p \"-userpasswd=a\"\"\"b\" -x", {u"p", u"-userpasswd=a\"b", u"-x"}, {{1, 12, 3}},
         u"p \"-userpasswd=x\"x\"x\" -x"},
        {u"p \"-userpasswd=a\"\"b\" -x", {u"p", u"-userpasswd=a\"b -x"}, {{1, 12, 6}},
         u"p \"-userpasswd=x\"xx\"xxx"},
        {u"p -passwd \"\"\"a\"\"\"", {u"p", u"-passwd", u"\"a\""}, {{2, 0, 3}},
         u"p -passwd \"\"xx\"\"x"},
        {u"p -passwd \"\" -host h", {u"p", u"-passwd", u"", u"-host", u"h"}, {{2, 0, 0}},
         u"p -passwd \"\" -host h"},
        // Counted in UTF-16 units: a character beyond the BMP takes two.
        {u"p -passwd 密码\U0001F600", {u"p", u"-passwd", u"密码\U0001F600"}, {{2, 0, 4}},
         u"p -passwd xxxx"},
        {u"p\t-passwd  \t secret  ", {u"p", u"-passwd", u"secret"}, {{2, 0, 6}},
         u"p\t-passwd  \t xxxxxx  "},
        {u"p -passwd=a -passwd=bc", {u"p", u"-passwd=a", u"-passwd=bc"}, {{1, 8, 1}, {2, 8, 2}},
         u"p -passwd=x -passwd=xx"},
        // The program's name ends at its closing quote; no escapes inside it.
        {u"\"C:\\dir\\\"-passwd secret", {u"C:\\dir\\", u"-passwd", u"secret"}, {{2, 0, 6}},
         u"\"C:\\dir\\\"-passwd xxxxxx"},
    };
    return table;
}

}  // namespace

TEST(HideInWindowsCommandLine, OverwritesExactlyTheCharactersOfEachValue) {
    for (const Case& c : cases()) {
        SCOPED_TRACE(testing::PrintToString(c.line));
        std::u16string line = c.line;
        hideInWindowsCommandLine(line, c.words, c.stretches);
        EXPECT_EQ(line, c.hidden);
    }
}

// Wherever the split here and the system's disagree, the place of a value in
// the line is unknown: every word but the program's name goes.
TEST(HideInWindowsCommandLine, HidesEveryWordWhenTheSystemSplitsOtherwise) {
    std::u16string line = u"\"C:\\kit\\p.exe\" -passwd secret  -host h";
    const std::vector<std::u16string> words = {u"C:\\kit\\p.exe", u"-passwd", u"secret -host", u"h"};
    const std::vector<WordStretch> stretches = {{2, 0, 6}};
    hideInWindowsCommandLine(line, words, stretches);
    EXPECT_EQ(line, u"\"C:\\kit\\p.exe\" xxxxxxx xxxxxx  xxxxx x");
}

TEST(HideInWindowsCommandLine, LeavesTheLineAloneWithoutValues) {
    std::u16string line = u"p -passwd secret";
    hideInWindowsCommandLine(line, std::vector<std::u16string>{u"other"}, {});
    EXPECT_EQ(line, u"p -passwd secret");
}

#ifdef _WIN32
// The table's words are the system's own.
TEST(HideInWindowsCommandLine, TableSplitsAsWindowsDoes) {
    for (const Case& c : cases()) {
        SCOPED_TRACE(testing::PrintToString(c.line));
        std::wstring line(c.line.begin(), c.line.end());
        int count = 0;
        wchar_t** words = CommandLineToArgvW(line.c_str(), &count);
        ASSERT_NE(words, nullptr);
        std::vector<std::u16string> split;
        for (int i = 0; i < count; ++i)
            split.emplace_back(words[i], words[i] + wcslen(words[i]));
        LocalFree(words);
        EXPECT_EQ(split, c.words);
    }
}
#endif
