/*
 * Checks that a file comes back byte for byte, and that a path which is missing, not a regular
 * file or over a size limit gives an error with an exact text instead. The fixture puts its inputs
 * in a temporary directory. Each path refused for what it is also goes to the look-ahead check,
 * which must report the same words as the read.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <fmt/format.h>

#include "common/file.h"
#include "failure_text.h"
#include "temp_dir.h"

namespace {

class ReadWholeFile : public ::testing::Test {
protected:
    std::string path(std::string_view name) const { return (dir_.path() / name).string(); }

    // Binary mode keeps "\r\n" as given on Windows too, and the unnamed stream closes at the end
    // of its statement, so the content is flushed before the path goes to a reader.
    std::string write(std::string_view name, const std::string& content) const {
        std::ofstream(dir_.path() / name, std::ios::binary) << content;
        return path(name);
    }

private:
    TempDir dir_{"file_test"};
};

TEST_F(ReadWholeFile, HoldsEveryByteOfARegularFile) {
    // A reader that took the NUL at 70,000 for the end, or stopped after one short buffer, would
    // return less than the 200,000 bytes.
    std::string large(200000, 'x');
    large[70000] = '\0';
    large.back() = '\n';
    struct Case { std::string_view name; std::string content; };
    for (const Case& c : {Case{"empty", ""}, Case{"small", "CREATE TABLE a (id INT);\r\n"},
                          Case{"large", large}}) {
        SCOPED_TRACE(c.name);
        Result<std::string> read = readWholeFile(write(c.name, c.content));
        ASSERT_TRUE(read) << read.error();
        EXPECT_EQ(*read, c.content);
    }
}

TEST_F(ReadWholeFile, RefusesWhatIsNotARegularFileWithoutReadingIt) {
    std::filesystem::create_directory(path("folder"));
    struct Case { std::string name; std::string error; };
    std::vector<Case> cases{
        {path("missing"), fmt::format("open {}: No such file or directory", path("missing"))},
        {path("folder"), fmt::format("open {}: is a directory", path("folder"))},
    };
#ifndef _WIN32
    // Opening a pipe that no one writes to would wait for ever.
    ASSERT_EQ(mkfifo(path("pipe").c_str(), 0600), 0);
    cases.push_back({path("pipe"), fmt::format("open {}: is a named pipe, not a regular file", path("pipe"))});
    cases.push_back({"/dev/null", "open /dev/null: is a device, not a regular file"});
#endif
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Result<std::string> read = readWholeFile(c.name);
        ASSERT_FALSE(read);
        EXPECT_EQ(read.error(), c.error);
        // The look ahead, before anything depends on the file, finds the same.
        EXPECT_EQ(failureText(checkReadableFile(c.name)), c.error);
    }
    EXPECT_EQ(failureText(checkReadableFile(write("present", "x"))), std::nullopt);
}

TEST_F(ReadWholeFile, RefusesAFileBeyondItsLimit) {
    // The limit is inclusive: 1000 bytes pass under a limit of 1000, and 1001 are refused with
    // both numbers in the message.
    std::string atLimit = write("at_limit", std::string(1000, 'a'));
    Result<std::string> read = readWholeFile(atLimit, 1000);
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(read->size(), 1000u);

    std::string beyond = write("beyond", std::string(1001, 'a'));
    read = readWholeFile(beyond, 1000);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error(), fmt::format("read {}: file too large (1001 bytes, at most 1000)", beyond));
}

}  // namespace
