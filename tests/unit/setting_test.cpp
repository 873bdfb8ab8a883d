/*
 * Tests how the JSON settings become a Setting. decodeSetting takes the text and a Setting with
 * starting values, and returns either the filled result or a reason that gives the place and the
 * cause. Text that is not JSON is reported ahead of any value of the wrong type, and the reason
 * must not repeat text from the file, since a password may stand there. loadSetting reads
 * assets/setting.json below the working directory and ends the process with status 1 on a fault,
 * so its tests run in child processes.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <fmt/format.h>

#include "envcheck/setting.h"
#include "failure_text.h"
#include "temp_dir.h"

namespace {

// Every field already holds something, so a row shows which ones the
// document changed and which it left alone.
Setting filledSetting() { return Setting{"old-dsn", RedisConfig{"old-host", 1, 2, "old-pass"}}; }

// Compares field by field with EXPECT, so one run reports each field that differs. A field added
// to Setting has to be added here and in describe, or the tests would pass without looking at it.
void expectSame(const Setting& actual, const Setting& expected) {
    EXPECT_EQ(actual.MysqlConnectStr, expected.MysqlConnectStr);
    EXPECT_EQ(actual.RedisConfig.Host, expected.RedisConfig.Host);
    EXPECT_EQ(actual.RedisConfig.Port, expected.RedisConfig.Port);
    EXPECT_EQ(actual.RedisConfig.Db, expected.RedisConfig.Db);
    EXPECT_EQ(actual.RedisConfig.Pass, expected.RedisConfig.Pass);
}

// Puts all fields on one line, so two settings can be compared and printed as strings. The :?
// format quotes and escapes text, which makes an empty string or a control character visible.
std::string describe(const Setting& s) {
    return fmt::format("MysqlConnectStr={:?} Host={:?} Port={} Db={} Pass={:?}", s.MysqlConnectStr,
                       s.RedisConfig.Host, s.RedisConfig.Port, s.RedisConfig.Db, s.RedisConfig.Pass);
}

}  // namespace

TEST(SettingDecode, FillsNamedFieldsInDocumentOrder) {
    // Each row starts from these same values, so no row depends on what an earlier one decoded.
    const Setting old = filledSetting();
    // expected holds the complete result, including the old values of fields the document does not
    // mention.
    struct Case { std::string_view document; Setting expected; };
    // A null leaves its field alone, names match in any letter case, and unknown members are
    // skipped whatever they hold, even 1e400. Repeated names apply in order, and a second
    // redisConfig adds to the first: Host stays h1 from the first object while Port goes from 1 to
    // 2 to 3. Broken UTF-8 yields one U+FFFD per byte in these rows, so the three bytes ED A0 80
    // give three. The length 12 in the escape row is explicit because the text contains a NUL.
    const Case cases[] = {
        {R"({"mySqlConnectStr": "u:p@tcp(127.0.0.1:3306)/d",
             "redisConfig": {"Host": "10.0.0.5", "Port": 6380, "Db": 3, "Pass": "pw"}})",
         {"u:p@tcp(127.0.0.1:3306)/d", {"10.0.0.5", 6380, 3, "pw"}}},
        {"null", old},
        {"{}", old},
        {" \t\r\n{}\n", old},
        {R"({"redisConfig": {}})", old},
        {R"({"mySqlConnectStr": null, "redisConfig": {"Host": null, "Port": null, "Db": null}})", old},
        {R"({"redisConfig": null})", old},
        {R"({"MYSQLCONNECTSTR": "a", "RedisConfig": {"host": "h", "PORT": 7, "db": 8, "pASS": "p"}})",
         {"a", {"h", 7, 8, "p"}}},
        // LONG S folds with s; the raw character and its escape read alike.
        {"{\"my\\u017fqlConnect\u017ftr\": \"a\", \"redisConfig\": {\"Ho\u017ft\": \"h\", \"PA\\u017F\\u017f\": \"p\"}}",
         {"a", {"h", 1, 2, "p"}}},
        // KELVIN SIGN folds only with k, and near-misses select nothing.
        {"{\"redisConfig\": {\"Ho\\u212at\": \"x\", \"Hos\": \"x\", \"Hostt\": \"x\", \"D b\": 9}}", old},
        {R"({"x": [1, {"Port": "no"}, null], "redisConfig": {"Other": {"Port": "no"}, "Port": 5},
             "mysql": true, "y": 1e400, "z": -123456789012345678901234567890, "w": "s"})",
         {"old-dsn", {"old-host", 5, 2, "old-pass"}}},
        {R"({"mySqlConnectStr": "a", "redisConfig": {"Host": "h1", "Port": 1}, "MySqlConnectStr": "b",
             "REDISCONFIG": {"Port": 2, "PORT": 3}})",
         {"b", {"h1", 3, 2, "old-pass"}}},
        {R"({"redisConfig": {"Port": -9223372036854775808, "Db": 9223372036854775807}})",
         {"old-dsn", {"old-host", INT64_MIN, INT64_MAX, "old-pass"}}},
        {R"({"redisConfig": {"Port": 0, "Db": -0}})", {"old-dsn", {"old-host", 0, 0, "old-pass"}}},
        {R"({"mySqlConnectStr": "\"\\\/\b\f\n\r\t\u00e9\u0000x"})",
         {std::string("\"\\/\b\f\n\r\t\u00e9\0x", 12), {"old-host", 1, 2, "old-pass"}}},
        // Bytes that are not UTF-8 and lone surrogate escapes read as U+FFFD.
        {"{\"redisConfig\": {\"Pass\": \"a\xff" "b\xC3(\xED\xA0\x80\", \"Host\": \"\xE2\x82\"}}",
         {"old-dsn", {"\uFFFD\uFFFD", 1, 2, "a\uFFFDb\uFFFD(\uFFFD\uFFFD\uFFFD"}}},
        {R"({"mySqlConnectStr": "\ud800x\udc00\ud83d\ude00\ud800\ud83d\ude00\ud83d"})",
         {"\uFFFDx\uFFFD\U0001F600\uFFFD\U0001F600\uFFFD", {"old-host", 1, 2, "old-pass"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.document);
        Result<Setting> decoded = decodeSetting(c.document, old);
        // Ends the test on a refused document, since the next line dereferences the result.
        ASSERT_TRUE(decoded) << decoded.error();
        expectSame(*decoded, c.expected);
    }
}

TEST(SettingDecode, RejectsTextThatIsNotJsonBeforeSettingAnything) {
    // Only a part of the reason is compared, so a row can name just the place or just the cause.
    struct Case { std::string_view document; std::string_view reasonPart; };
    const Case cases[] = {
        {"", "line 1, column 1: syntax error while parsing value - unexpected end of input"},
        {" \r\n\t ", "line 2, column 3: syntax error while parsing value - unexpected end of input"},
        {"\xEF\xBB\xBF{}", "line 1, column 1: syntax error while parsing value - unexpected byte-order mark"},
        {R"({"mySqlConnectStr": "new",})", "column 27: syntax error while parsing object key"},
        {R"({"mySqlConnectStr": "new"} // note)", "column 28: syntax error while parsing value - invalid literal"},
        {"/* note */ {\"mySqlConnectStr\": \"new\"}", "column 1: syntax error while parsing value - invalid literal"},
        {"{'mySqlConnectStr': 'new'}", "column 2: syntax error while parsing object key - invalid literal"},
        {R"({"mySqlConnectStr": "new"}{})", "expected end of input"},
        {R"({"mySqlConnectStr": "new"} x)", "column 28: syntax error while parsing value - invalid literal"},
        {"{\"mySqlConnectStr\":\xC2\xA0\"new\"}", "syntax error while parsing value - invalid literal"},
        {"{\"mySqlConnectStr\":\v\"new\"}", "syntax error while parsing value - invalid literal"},
        {"{\"mySqlConnectStr\": \xff}", "syntax error while parsing value - invalid literal"},
        {"{\"mySqlConnectStr\": \"a\x01\"}", "control character U+0001 (SOH) must be escaped"},
        {R"({"mySqlConnectStr": "\x"})", "invalid string: forbidden character after backslash"},
        {R"({"mySqlConnectStr": "\u12"})", "'\\u' must be followed by 4 hex digits"},
        {R"({"mySqlConnectStr": "new)", "missing closing quote"},
        {R"({"redisConfig": {"Port": 01}})", "syntax error while parsing object - unexpected number literal"},
        {R"({"redisConfig": {"Port": 1.}})", "invalid number; expected digit after '.'"},
        {R"({"redisConfig": {"Port": +1}})", "invalid literal"},
        {R"({"redisConfig": {"Port": tru}})", "column 29: syntax error while parsing value - invalid literal"},
        {R"({"mySqlConnectStr" "new"})", "expected ':'"},
        {"[1, 2,]", "syntax error while parsing value"},
        // Columns count bytes of the file, not of its repaired copy.
        {"{\"mySqlConnectStr\": \"zz\", x}", "line 1, column 27: syntax error while parsing object key"},
        {"{\"mySqlConnectStr\": \"\xff\xff\", x}", "line 1, column 27: syntax error while parsing object key"},
        // The wrong type comes first, yet the text is not JSON at all.
        {"{\"redisConfig\": {\"Port\": \"6379\"},\n \"mySqlConnectStr\": \"new\",\n}", "line 3, column 1: syntax error"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.document);
        // Starts from filled fields, so that a value lost or overwritten by a failed decode would
        // show in the comparison at the end of the loop.
        Setting setting = filledSetting();
        std::optional<std::string> reason = failureText(decodeSetting(c.document, setting));
        // An empty optional means the document was accepted; the lines below dereference it, so
        // the test has to stop here.
        ASSERT_TRUE(reason.has_value());
        EXPECT_TRUE(reason->starts_with("parse error at line ")) << *reason;
        EXPECT_NE(reason->find(c.reasonPart), std::string::npos) << *reason;
        expectSame(setting, filledSetting());
    }
}

// The reader's own message quotes what it read last; the reason shown keeps
// the place and the cause and never a piece of a password next to the fault.
TEST(SettingDecode, SyntaxErrorsShowNoTextOfTheFile) {
    constexpr std::string_view canary = "Qz7Canary9xW";
    // Builds the document up to and including the password, leaving the closing quote and braces
    // to the caller so that the fault can sit right beside the secret. Doubled braces are how the
    // format string writes a single one.
    const auto withPass = [&](std::string_view before, std::string_view after) {
        return fmt::format("{{\"redisConfig\": {{\"Pass\": \"{}{}{}", before, canary, after);
    };
    struct Case { std::string document; std::string reason; };
    // The opening quote of the password is at column 26, so the 12 letters of the canary fill 27
    // to 38. With nothing after them the fault is at 39, the end of input. With a closing quote at
    // 39 and a comma at 40, the form feed is at 41. Rows with text before the canary fail inside
    // the string, before the reader reaches its end.
    const Case cases[] = {
        {withPass("", "\",\f\"Port\": 1}}"),
         "parse error at line 1, column 41: syntax error while parsing object key - invalid literal; "
         "expected string literal"},
        {withPass("", "\",\xC2\xA0\"Port\": 1}}"),
         "parse error at line 1, column 42: syntax error while parsing object key - invalid literal; "
         "expected string literal"},
        {withPass("", ""), "parse error at line 1, column 39: syntax error while parsing value - "
                           "invalid string: missing closing quote"},
        {withPass("", "\"}} ") + std::string(canary),
         "parse error at line 1, column 43: syntax error while parsing value - invalid literal; "
         "expected end of input"},
        {withPass("\t", "\"}}"), "parse error at line 1, column 27: syntax error while parsing value - "
                                 "invalid string: control character U+0009 (HT) must be escaped to "
                                 "\\u0009 or \\t"},
        {withPass("Qz7\\q", "\"}}"), "parse error at line 1, column 31: syntax error while parsing value - "
                                      "invalid string: forbidden character after backslash"},
        {withPass("\\u12G", "\"}}"), "parse error at line 1, column 31: syntax error while parsing value - "
                                      "invalid string: '\\u' must be followed by 4 hex digits"},
        {"{\"redisConfig\": {\"Pass\": Qz7Canary9xW}}",
         "parse error at line 1, column 26: syntax error while parsing value - invalid literal"},
        {"{\"redisConfig\": {\"Port\": 1, \"Pass\": \"Qz7Canary9xW\"\n \"Db\": 1}}",
         "parse error at line 2, column 5: syntax error while parsing object - unexpected string literal; "
         "expected '}'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.document);
        Setting setting;
        std::optional<std::string> reason = failureText(decodeSetting(c.document, setting));
        ASSERT_TRUE(reason.has_value());
        // The whole reason is compared here, so extra text at its end would fail the row as well.
        EXPECT_EQ(*reason, c.reason);
        // Looks for each run of three letters, "Qz7", "z7C" and so on up to "9xW", because a
        // message that quotes only a fragment would pass a search for the whole canary. The sum on
        // the left avoids subtracting from an unsigned size.
        for (std::size_t i = 0; i + 3 <= canary.size(); ++i)
            EXPECT_EQ(reason->find(canary.substr(i, 3)), std::string::npos) << *reason;
    }
}

// When several values have the wrong type, the one that comes first in the document is reported.
// The reason uses the field's own spelling, so "port" in the file is shown as redisConfig.Port,
// and it names the kind of value found instead of the value itself.
TEST(SettingDecode, NamesTheFirstValueOfTheWrongType) {
    // Shared by the rows for Port and Db, so that a change of wording is made in one place.
    constexpr std::string_view whole = "expected a whole number in the signed 64-bit range";
    constexpr std::string_view fraction = "a number with a fraction or an exponent";
    constexpr std::string_view outOfRange = "a whole number out of that range";
    struct Case { std::string document; std::string reason; };
    // Positions are bytes counted from 1 and point at the first byte of the value: 26 after
    // "Port": and 24 after the shorter "Db":. A number written with a fraction or an exponent is
    // refused even if its value is whole, as with 6379.0 and 1e3. 9223372036854775808 is one more
    // than the largest signed 64-bit number and counts as out of range.
    const Case cases[] = {
        {R"({"redisConfig": {"Port": "6379"}})", fmt::format("redisConfig.Port: {}, found string at byte 26", whole)},
        {R"({"redisConfig": {"Port": 6379.0}})", fmt::format("redisConfig.Port: {}, found {} at byte 26", whole, fraction)},
        {R"({"redisConfig": {"port": 1e3}})", fmt::format("redisConfig.Port: {}, found {} at byte 26", whole, fraction)},
        {R"({"redisConfig": {"Port": 1E+400}})", fmt::format("redisConfig.Port: {}, found {} at byte 26", whole, fraction)},
        {R"({"redisConfig": {"Port": 9223372036854775808}})",
         fmt::format("redisConfig.Port: {}, found {} at byte 26", whole, outOfRange)},
        {R"({"redisConfig": {"Db": -9223372036854775809}})",
         fmt::format("redisConfig.Db: {}, found {} at byte 24", whole, outOfRange)},
        {R"({"redisConfig": {"Db": 123456789012345678901234567890}})",
         fmt::format("redisConfig.Db: {}, found {} at byte 24", whole, outOfRange)},
        {R"({"redisConfig": {"Port": true}})", fmt::format("redisConfig.Port: {}, found true at byte 26", whole)},
        {R"({"redisConfig": {"Db": {}}})", fmt::format("redisConfig.Db: {}, found object at byte 24", whole)},
        {R"({"redisConfig": {"Db": [1]}})", fmt::format("redisConfig.Db: {}, found array at byte 24", whole)},
        {R"({"mySqlConnectStr": 5})", "mySqlConnectStr: expected a string, found number at byte 21"},
        {R"({"redisConfig": {"Host": false}})", "redisConfig.Host: expected a string, found false at byte 26"},
        {R"({"redisConfig": {"Pass": 1.5}})", "redisConfig.Pass: expected a string, found number at byte 26"},
        {R"({"redisConfig": {"Pass": ["pw"]}})", "redisConfig.Pass: expected a string, found array at byte 26"},
        {R"({"redisConfig": "localhost"})", "redisConfig: expected an object, found string at byte 17"},
        {R"({"redisConfig": [{"Port": 1}]})", "redisConfig: expected an object, found array at byte 17"},
        {" []", "top level: expected an object, found array at byte 2"},
        {"\"{}\"", "top level: expected an object, found string at byte 1"},
        {"12", "top level: expected an object, found number at byte 1"},
        {"true", "top level: expected an object, found true at byte 1"},
        {"false", "top level: expected an object, found false at byte 1"},
        {R"({"mySqlConnectStr": {"a": 1}, "redisConfig": {"Port": "x"}})",
         "mySqlConnectStr: expected a string, found object at byte 21"},
        // Bytes that are not UTF-8 count once, as they stand in the file.
        {"{\"redisConfig\": {\"Pass\": \"\xff\xff\", \"Port\": 1.5}}",
         fmt::format("redisConfig.Port: {}, found {} at byte 40", whole, fraction)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.document);
        Setting setting;
        // An accepted document gives an empty optional, which equals no string, so the row fails
        // without a separate check.
        EXPECT_EQ(failureText(decodeSetting(c.document, setting)), c.reason);
    }
}

// loadSetting ends the run on any fault, so every load happens in a death
// test's child: a fault ends the child, never the binary with the tests after
// it, and the child's change of folder stays its own.
TEST(SettingLoad, ReadsSettingFileFromWorkingDirectory) {
    // A folder of its own keeps the test from picking up a setting file that happens to lie where
    // the tests are started.
    TempDir dir("setting_test");
    std::filesystem::create_directory(dir.path() / "assets");
    // The stream is a temporary that closes at the end of this statement, so the text is on disk
    // before the child opens the file.
    std::ofstream(dir.path() / "assets" / "setting.json")
        << R"({"mySqlConnectStr": "dsn", "redisConfig": {"Host": "h", "Port": 6379}})";
    // A failed EXPECT inside the child would not reach the parent, so the outcome travels as an
    // exit status: 0 for equal, 2 for different, and 1 if loadSetting itself gave up. The file
    // names neither Db nor Pass, so they must keep the 0 and the empty text of a fresh Setting.
    // The two descriptions printed to stderr show what differed.
    EXPECT_EXIT(
        {
            std::filesystem::current_path(dir.path());
            Setting setting;
            loadSetting(setting);
            const std::string loaded = describe(setting);
            const std::string expected = describe(Setting{"dsn", {"h", 6379, 0, ""}});
            if (loaded != expected)
                fmt::print(stderr, "loaded   {}\nexpected {}\n", loaded, expected);
            std::_Exit(loaded == expected ? 0 : 2);
        },
        ::testing::ExitedWithCode(0), "");
}

// Both faults must end the process with status 1 and open with the same words; only the reason
// after them differs.
TEST(SettingLoad, EndsRunWhenFileIsMissingOrWrong) {
    TempDir dir("setting_test");
    // Has to run before the folder and file are created below, because it depends on the path not
    // existing. The pattern stops after the path and leaves the system's own wording open.
    EXPECT_EXIT(
        {
            std::filesystem::current_path(dir.path());
            Setting setting;
            loadSetting(setting);
        },
        ::testing::ExitedWithCode(1), "加载 assets/setting.json 配置文件失败: open assets/setting.json: ");
    std::filesystem::create_directory(dir.path() / "assets");
    // The file now opens and is valid JSON, but the port is a string, so the failure comes from
    // decoding and not from reading.
    std::ofstream(dir.path() / "assets" / "setting.json") << R"({"redisConfig": {"Port": "6379"}})";
    // Shows that the reason from decodeSetting reaches the user behind the file's name, with the
    // field at fault spelled out.
    EXPECT_EXIT(
        {
            std::filesystem::current_path(dir.path());
            Setting setting;
            loadSetting(setting);
        },
        ::testing::ExitedWithCode(1),
        "加载 assets/setting.json 配置文件失败: redisConfig.Port: expected a whole number");
}
