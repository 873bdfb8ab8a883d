/*
 * Checks the text-only parts of setting up a database: turning a server version into a number,
 * cutting a schema script into statements, and building the account statements. The statement
 * tests share a fixture whose unconnected client handle supplies the escaping rules, and the last
 * of them changes that handle's status to switch the rules.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "initialiser/account_steps.h"
#include "mysql/db_handle.h"
#include "initialiser/provision.h"
#include "initialiser/schema_steps.h"

// The value is ten times the first piece plus the second, so 10.11.6 gives 100 + 11 = 111 and
// 5.10.1 gives 60. A piece counts only if it is a number as a whole: "7-log" in "5.7-log" is 0. A
// sign is accepted, so "5.-7" gives 50 - 7 = 43.
TEST(VersionValue, ReadsFirstTwoPieces) {
    struct Case { std::string_view version; std::int64_t value; };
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

// The cut takes no notice of quotes or comments, so a semicolon inside either ends a statement
// too. Empty pieces are dropped, one byte order mark is removed at the very start and nowhere
// else, and Unicode spaces such as U+3000 are trimmed while U+200B stays.
TEST(SchemaStatements, CutsAtEverySemicolonAndTrims) {
    using List = std::vector<std::string_view>;
    struct Case { std::string_view content; List statements; };
    const Case cases[] = {
        {"CREATE TABLE a (id INT);\nCREATE TABLE b (id INT);\n",
         {"CREATE TABLE a (id INT)", "CREATE TABLE b (id INT)"}},
        {"", {}},
        {";;", {}},
        {" \n;\t;\r\n; ", {}},
        {"SELECT 1", {"SELECT 1"}},
        {"CREATE TABLE a (\r\n  id INT\r\n);\r\n\r\nINSERT INTO a VALUES (1);\r\n",
         {"CREATE TABLE a (\r\n  id INT\r\n)", "INSERT INTO a VALUES (1)"}},
        {"\xEF\xBB\xBF" "CREATE TABLE a (id INT);\n", {"CREATE TABLE a (id INT)"}},
        {"\xEF\xBB\xBF;", {}},
        {"\xEF\xBB\xBF\xEF\xBB\xBF;", {"\xEF\xBB\xBF"}},
        {"SELECT 1;\xEF\xBB\xBF" "SELECT 2", {"SELECT 1", "\xEF\xBB\xBF" "SELECT 2"}},
        {"SELECT 1;\n-- end of schema\n", {"SELECT 1", "-- end of schema"}},
        {"INSERT INTO t VALUES ('a;b'); /* x;y */",
         {"INSERT INTO t VALUES ('a", "b')", "/* x", "y */"}},
        {"\u3000SELECT 1\u00a0;\u2028\u0085SELECT 2\u205f\u200a;\u1680", {"SELECT 1", "SELECT 2"}},
        {"\u200bSELECT 1", {"\u200bSELECT 1"}},
        {"SELECT '?' ;", {"SELECT '?'"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.content);
        EXPECT_EQ(schemaStatements(c.content), c.statements);
    }
}

namespace {

// mysql_real_escape_string needs a handle but no server; an unconnected one
// escapes with backslashes, as a session does by default.
class StatementBuilders : public testing::Test {
protected:
    // Must stay before quote, which is built from this handle: members are built in declaration
    // order.
    Session session{mysql_init(nullptr)};
    SqlQuoter quote{session.get()};
};

}  // namespace

// Server data must not change what a statement does, and the grant's
// database part is a pattern where "_" would match any character.
TEST_F(StatementBuilders, QuoteHostsAndWriteTheDatabaseAsAnExactPattern) {
    ASSERT_NE(session, nullptr);
    EXPECT_EQ(revokeStatement(quote, "tarvex_sivra", "tarvex_sivra", "%"),
              "REVOKE ALL PRIVILEGES ON `tarvex\\_sivra`.* FROM 'tarvex_sivra'@'%';");
    EXPECT_EQ(grantStatement(quote, "tarvex_sivra", "tarvex_sivra", "%"),
              "GRANT ALL PRIVILEGES ON `tarvex\\_sivra`.* TO 'tarvex_sivra'@'%';");
    EXPECT_EQ(dropUserStatement(quote, "tarvex_sivra", "a'b"), R"(DROP USER 'tarvex_sivra'@'a\'b';)");
    // The quote in the host is escaped, so the DROP DATABASE text stays inside the string, and "%"
    // in the database name becomes a literal \%.
    EXPECT_EQ(revokeStatement(quote, "tarvex_sivra", "x%y", "h'; DROP DATABASE d; --"),
              R"(REVOKE ALL PRIVILEGES ON `x\%y`.* FROM 'tarvex_sivra'@'h\'; DROP DATABASE d; --';)");
}

TEST_F(StatementBuilders, DropUserNamesTheAccount) {
    ASSERT_NE(session, nullptr);
    EXPECT_EQ(dropUserStatement(quote, "tarvex_sivra", "localhost"),
              "DROP USER 'tarvex_sivra'@'localhost';");
    EXPECT_EQ(dropUserStatement(quote, "tarvex_sivra", "%"), "DROP USER 'tarvex_sivra'@'%';");
}

TEST_F(StatementBuilders, CreateUserEscapesOnlyThePassword) {
    ASSERT_NE(session, nullptr);
    struct Case { std::string_view password, written; };
    // Only quotes, backslash, newline, carriage return, NUL and 0x1A change; "%", "_" and
    // multi-byte characters pass as they are. The row with a NUL gives its length, or the view
    // would end at "a".
    const Case cases[] = {
        {"90817263", "'90817263'"},
        {"", "''"},
        {"p@ss:w/o?r(d) x%_", "'p@ss:w/o?r(d) x%_'"},
        {"密码", "'密码'"},
        {"a'b", R"('a\'b')"},
        {"a\"b", R"('a\"b')"},
        {R"(a\b)", R"('a\\b')"},
        {"a\nb\rc", R"('a\nb\rc')"},
        {std::string_view("a\0b", 3), R"('a\0b')"},
        {"a\x1A" "b", R"('a\Zb')"},
        {"');DROP USER root;--", R"('\');DROP USER root;--')"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.password);
        EXPECT_EQ(createUserStatement(quote, "tarvex_sivra", c.password),
                  "CREATE USER 'tarvex_sivra'@'%' IDENTIFIED BY " + std::string(c.written) + ";");
    }
}

TEST_F(StatementBuilders, CreateUserDoublesQuotesWithoutBackslashEscapes) {
    ASSERT_NE(session, nullptr);
    // The fixture built quote before this flag was set, so the status has to be looked at when a
    // text is quoted. Single quotes are then doubled, and backslash and newline stay raw.
    session->server_status |= SERVER_STATUS_NO_BACKSLASH_ESCAPES;
    EXPECT_EQ(createUserStatement(quote, "tarvex_sivra", "a'b\\c\"d\n"),
              "CREATE USER 'tarvex_sivra'@'%' IDENTIFIED BY 'a''b\\c\"d\n';");
}
