/*
 * Tests how a schema file is cut into statements and how neighbouring statements are joined into
 * one text. nextStatement takes trimmed pieces off the front of the file, splitting at each
 * semicolon without regard to quotes or comments. joiningOf then judges whether a piece may share
 * a text with others, which also keeps the halves of a wrongly split literal apart.
 * hasJoinablePair tells whether a file has two joinable pieces in a row, and nextBatch collects
 * such a run up to a byte bound and reports how much of the file it used.
 */
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "common/text.h"
#include "initialiser/schema_batches.h"

using namespace std::string_view_literals;

namespace {

// The statements as the schema step takes them from a file: a leading
// byte-order mark is no part of the first one.
std::vector<std::string_view> fileStatements(std::string_view content) {
    // Has to come before the first cut: nextStatement leaves a mark in place, as the rows with a
    // second or a later mark show.
    content = withoutByteOrderMark(content);
    std::vector<std::string_view> statements;
    // nextStatement moves content past what it returns, so the same view must be passed again each
    // time. An empty result means the end of the file, because blank pieces between semicolons are
    // skipped and not returned.
    for (std::string_view statement = nextStatement(content); !statement.empty();
         statement = nextStatement(content))
        statements.push_back(statement);
    return statements;
}

}  // namespace

// A piece is joinable only if it ends outside quotes and comments under each way of reading it.
// 'a\\' closes whether or not a backslash escapes. 'a\' stays open if it does, and "a\"b" stays
// open if it does not, so both go alone. Joining an open piece would pull the separator and the
// next statement into its literal.
TEST(JoiningOf, JoinsOnlyPlainStatementsEveryReadingCloses) {
    struct Case { std::string_view piece; Joining joining; };
    // Some words send a piece off alone wherever they occur, in any letter case: "recall" contains
    // CALL, and 'begin' is only a string value. Text beyond ASCII is accepted in a quoted value,
    // but not in a backquoted name or next to a backslash. The row with a NUL carries the sv
    // suffix, since a plain literal would end the view there and hide the byte.
    const Case cases[] = {
        {"CREATE TABLE a (id INT)", Joining::joinable},
        {"create table a (id INT)", Joining::joinable},
        {"-- the users\n/* table */ CREATE\n\tTABLE a (id INT)", Joining::joinable},
        {"# note\nCREATE /* x */ INDEX i ON a (id)", Joining::joinable},
        {"CREATE UNIQUE INDEX i ON a (id)", Joining::joinable},
        {"INSERT INTO t VALUES ('it''s', \"say \"\"hi\"\"\", `odd``name`)", Joining::joinable},
        {"INSERT INTO t VALUES ('-- not a comment', \"# nor this\", '/* nor this')",
         Joining::joinable},
        {"INSERT INTO t VALUES ('a\\\\', 'b')", Joining::joinable},
        {"UPDATE t SET a = 1--1", Joining::joinable},
        {"DELETE FROM t WHERE a = 1\n-- closed by the line break\n+ 1", Joining::joinable},
        {"REPLACE INTO t VALUES (1 /* a */ + 1)", Joining::joinable},
        {"ALTER TABLE t ADD b INT", Joining::joinable},
        {"DROP TABLE IF EXISTS t", Joining::joinable},
        {"INSERT INTO t VALUES ('表', '接口用户')", Joining::joinable},
        {"INSERT INTO t VALUES (ROW_COUNT())", Joining::joinable},

        // Anything else, whatever it is, goes alone.
        {"SELECT 1", Joining::alone},
        {"SET @a = 1", Joining::alone},
        {"SET sql_mode = 'MSSQL'", Joining::alone},
        {"USE other", Joining::alone},
        {"CREATE PROCEDURE p() BEGIN INSERT INTO t VALUES (1)", Joining::alone},
        {"CREATE TRIGGER g BEFORE INSERT ON t FOR EACH ROW SET NEW.a = 1", Joining::alone},
        {"CREATE VIEW v AS SELECT 1", Joining::alone},
        {"CREATE TEMPORARY TABLE a (id INT)", Joining::alone},
        {"CREATE TABLES a (id INT)", Joining::alone},
        {"INSERTS INTO t VALUES (1)", Joining::alone},
        {"DROP DATABASE x", Joining::alone},
        {"END", Joining::alone},
        {"IF 1 THEN INSERT INTO t VALUES (1)", Joining::alone},
        {"label: LOOP INSERT INTO t VALUES (1)", Joining::alone},
        {"DELIMITER //", Joining::alone},
        {"/*!40101 INSERT INTO t VALUES (1) */", Joining::alone},
        {"/* open INSERT INTO t VALUES (1)", Joining::alone},
        // Comments alone read as an empty statement.
        {"-- only a comment", Joining::alone},
        {"# only a comment", Joining::alone},
        {"/* only a comment */", Joining::alone},
        // Read differently by some servers, modes or versions.
        {"INSERT INTO t VALUES (/*!50000 1 */)", Joining::alone},
        {"INSERT INTO t VALUES (/*M!100000 1 */)", Joining::alone},
        {"INSERT /*+ NO_ICP(t) */ INTO t VALUES (1)", Joining::alone},
        {"INSERT INTO t VALUES ('[a')", Joining::alone},
        {"INSERT INTO t VALUES ($$a$$)", Joining::alone},
        {"INSERT INTO t VALUES (1) /*!50000CALL*/", Joining::alone},
        {"INSERT INTO t SELECT recall FROM u", Joining::alone},
        {"INSERT INTO t VALUES ('begin')", Joining::alone},
        {"UPDATE t SET a = 1 WHERE b = 'EXECUTE'", Joining::alone},
        // The two halves of INSERT INTO t VALUES ('a;b').
        {"INSERT INTO t VALUES ('a", Joining::alone},
        {"b')", Joining::alone},
        {"INSERT INTO `a", Joining::alone},
        {"INSERT INTO t VALUES (\"a", Joining::alone},
        // Closed only where a backslash escapes, or only where it does not.
        {"INSERT INTO t VALUES ('a\\')", Joining::alone},
        {"INSERT INTO t VALUES ('a\\' , 'b')", Joining::alone},
        {"INSERT INTO t VALUES (\"a\\\"b\")", Joining::alone},
        {"INSERT INTO t VALUES (1) /* open", Joining::alone},
        {"INSERT INTO t VALUES (1) /* a /* b */", Joining::alone},
        // Read otherwise under another character set of the session.
        {"INSERT INTO `名` VALUES (1)", Joining::alone},
        {"INSERT INTO t VALUES ('中\\n')", Joining::alone},
        {"INSERT INTO t VALUES (1) --\xc2\xa0x", Joining::alone},
        {"INSERT INTO t VALUES (1\0)"sv, Joining::alone},

        {"CREATE TABLE a (id INT) -- note", Joining::afterLineBreak},
        {"CREATE TABLE a (id INT) # note", Joining::afterLineBreak},
        {"INSERT INTO t VALUES (1) --", Joining::afterLineBreak},
        {"INSERT INTO t VALUES ('# x') -- y\n, (2) # z", Joining::afterLineBreak},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.piece);
        // afterLineBreak marks a piece that ends inside a line comment. A semicolon put straight
        // after it would belong to the comment, so the joined text needs a line break first.
        EXPECT_EQ(joiningOf(c.piece), c.joining);
    }
}

// Blank pieces do not interrupt a run: the INSERT and the UPDATE in the last row still count as
// neighbours. A statement that goes alone does interrupt it, so two INSERTs around a SELECT make
// no pair.
TEST(HasJoinablePair, NeedsTwoJoinableStatementsInARow) {
    struct Case { std::string_view file; bool pair; };
    const Case cases[] = {
        {"", false},
        {"INSERT INTO t VALUES (1)", false},
        {"INSERT INTO t VALUES (1);SELECT 1;INSERT INTO t VALUES (2)", false},
        {"SET @a = 1;\n;\nSELECT 2", false},
        {"SELECT 1;INSERT INTO t VALUES (1);;\n ;UPDATE t SET a = 2", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        EXPECT_EQ(hasJoinablePair(c.file), c.pair);
    }
}

// The batch ends before the first piece that must go alone or would exceed the bound. If the first
// piece is itself of that kind, it forms a batch of one, so a file still moves forward whatever
// its content and bound.
TEST(NextBatch, JoinsRunsOfJoinablePiecesWithinTheBound) {
    struct Case {
        std::string_view name;
        std::string_view file;
        // Limits the joined text with its separators. "DROP TABLE a" has 12 bytes, so three of
        // them with two semicolons need 38: at 38 all three fit, at 37 only two.
        std::size_t maxBytes;
        // Blank pieces are not counted, and 0 means the rest of the file held no statement.
        std::size_t count;
        // The opening statement as it stands in the file, without the line break that joining may
        // add.
        std::string_view first;
        // Filled only when at least two statements were joined. For a batch of one it stays empty,
        // and the statement is found in first.
        std::string text;
        std::string_view after;  // what is left of the file for the next batch
    };
    // Among the rows are the ends of the range. With a bound of 0 the statements come one at a
    // time, and a 14-byte statement under a bound of 13 is still handed out instead of blocking
    // the file.
    const Case cases[] = {
        {"all joined", "DROP TABLE a;\nDROP TABLE b;\r\n DROP TABLE c;\n", 100, 3, "DROP TABLE a",
         "DROP TABLE a;DROP TABLE b;DROP TABLE c", "\n"},
        {"empty pieces skipped", " ;DROP TABLE a;; ;DROP TABLE b", 100, 2, "DROP TABLE a",
         "DROP TABLE a;DROP TABLE b", ""},
        {"line break after a line comment", "DROP TABLE a -- a;DROP TABLE b # b;DROP TABLE c",
         100, 3, "DROP TABLE a -- a", "DROP TABLE a -- a\n;DROP TABLE b # b\n;DROP TABLE c", ""},
        {"stops before a piece that goes alone", "DROP TABLE a;DROP TABLE b;SET @a = 1;DROP TABLE c",
         100, 2, "DROP TABLE a", "DROP TABLE a;DROP TABLE b", "SET @a = 1;DROP TABLE c"},
        {"stops before an open quote", "DROP TABLE a;DROP TABLE `b;c`", 100, 1, "DROP TABLE a", "",
         "DROP TABLE `b;c`"},
        {"a piece that goes alone", "SET @a = 1;DROP TABLE a;DROP TABLE b", 100, 1, "SET @a = 1",
         "", "DROP TABLE a;DROP TABLE b"},
        {"one joinable piece is sent as it stands", "DROP TABLE a;-- end", 100, 1, "DROP TABLE a",
         "", "-- end"},
        {"the bound counts separators", "DROP TABLE a;DROP TABLE b;DROP TABLE c", 37, 2,
         "DROP TABLE a", "DROP TABLE a;DROP TABLE b", "DROP TABLE c"},
        {"exactly at the bound", "DROP TABLE a;DROP TABLE b;DROP TABLE c", 38, 3, "DROP TABLE a",
         "DROP TABLE a;DROP TABLE b;DROP TABLE c", ""},
        {"a piece beyond the bound alone", "DROP TABLE abc;DROP TABLE a", 13, 1, "DROP TABLE abc",
         "", "DROP TABLE a"},
        {"no bound: one statement per text", "DROP TABLE a;DROP TABLE b", 0, 1, "DROP TABLE a", "",
         "DROP TABLE b"},
        {"the last piece", "DROP TABLE a", 100, 1, "DROP TABLE a", "", ""},
        {"nothing left", " ;\n; ", 100, 0, "", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SchemaBatch batch = nextBatch(c.file, c.maxBytes);
        EXPECT_EQ(batch.count, c.count);
        EXPECT_EQ(batch.first, c.first);
        EXPECT_EQ(batch.text, c.text);
        // length counts from the start of the file and includes skipped blanks and the semicolon
        // after the last statement taken. The rest thus begins with the next statement, ready for
        // the next call; a length that stopped early would yield a statement twice.
        EXPECT_EQ(c.file.substr(batch.length), c.after);
    }
}

// Semicolons in quotes and comments cut as well, so 'a;b' falls into two pieces, the very halves
// that joiningOf refuses to join.
TEST(NextStatement, CutsAtEverySemicolonAndTrims) {
    using List = std::vector<std::string_view>;
    struct Case { std::string_view content; List statements; };
    // Trimming covers Unicode spaces such as U+3000 and U+00A0 but not the zero-width U+200B,
    // which stays part of the statement. Of two leading byte-order marks only the first is
    // dropped, and the second becomes a statement of its own.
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
        EXPECT_EQ(fileStatements(c.content), c.statements);
    }
}
