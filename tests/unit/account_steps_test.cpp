/*
 * Pins the exact SQL text of the account statement builders, using a client handle that never
 * connects. Each test gets its own fixture, whose handle feeds the quoter that the builders take
 * as their first argument. Statements are compared whole, so a change in spacing or escaping fails
 * as well.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>

#include <mysql.h>

#include "common/handles.h"
#include "initialiser/account_steps.h"
#include "mysql/db_handle.h"

namespace {

// mysql_real_escape_string needs a handle but no server; an unconnected one
// escapes with backslashes, as a session does by default.
class StatementBuilders : public testing::Test {
protected:
    // Declared before the quoter, which is built from this handle: members are initialised in this
    // order and destroyed in reverse. mysql_init returns null when memory runs out, hence the
    // assertion that opens each test.
    std::unique_ptr<MYSQL, Releaser<mysql_close>> session{mysql_init(nullptr)};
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
    // The database's "%" gets a backslash, while the "%" host in the statements above stays bare.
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
    // The NUL row states its length because a plain literal would end at the NUL. The \x1A row is
    // split because "b" would otherwise be read as another hex digit.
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
    // Set by hand, as no server reports it here. Only the quote then changes: a'b becomes a''b,
    // while the backslash, double quote and newline pass as they are.
    session->server_status |= SERVER_STATUS_NO_BACKSLASH_ESCAPES;
    EXPECT_EQ(createUserStatement(quote, "tarvex_sivra", "a'b\\c\"d\n"),
              "CREATE USER 'tarvex_sivra'@'%' IDENTIFIED BY 'a''b\\c\"d\n';");
}
