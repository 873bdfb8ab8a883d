/*
 * Runs two functions over tables of SQL text. joiningOf sorts a single piece into joinable, alone
 * or afterLineBreak; nextBatch takes pieces from the front of a file and reports the joined text
 * and how much of the file it used. The expected batches follow the same three verdicts: joinable
 * pieces run together, one that ends inside a line comment gets a line break first, and one that
 * goes alone ends the run.
 */
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "initialiser/sql_pieces.h"

using namespace std::string_view_literals;

// A piece is joinable when its quotes and comments close whether or not a backslash escapes. 'a\'
// , 'b' closes if the backslash is plain text; if it escapes, the first string runs on to the
// quote before b and the last quote opens another that never closes, so the piece goes alone.
TEST(JoiningOf, JoinsOnlyPiecesEveryReadingCloses) {
    struct Case { std::string_view piece; Joining joining; };
    // The character set rows turn on bytes. In GBK the last byte of 名, 8D, pairs with the closing
    // backtick, 60, and that of 中, AD, with the backslash, 5C. A single quote, 27, cannot be a
    // second byte there, so '表' stays joinable. The row with \0 needs its sv suffix: as a plain
    // literal its view would end at the NUL and hold just SELECT 1.
    const Case cases[] = {
        {"CREATE TABLE a (id INT)", Joining::joinable},
        {"INSERT INTO t VALUES ('it''s', \"say \"\"hi\"\"\", `odd``name`)", Joining::joinable},
        {"SELECT '-- not a comment', \"# nor this\", '/* nor this'", Joining::joinable},
        {"SELECT 'a\\\\', 'b'", Joining::joinable},
        {"SELECT 1--1", Joining::joinable},
        {"SELECT 1\n-- closed by the line break\n+ 1", Joining::joinable},
        {"SELECT 1 /* a */ + 1", Joining::joinable},
        {"SET @a = 1 /*!50700 , @b = 2 */", Joining::joinable},
        {"SELECT /*+ MAX_EXECUTION_TIME(1000) */ 1", Joining::joinable},
        {"INSERT INTO t VALUES ('表', '接口用户')", Joining::joinable},
        {"SELECT recall, callback FROM t", Joining::joinable},

        // The two halves of INSERT INTO t VALUES ('a;b').
        {"INSERT INTO t VALUES ('a", Joining::alone},
        {"b')", Joining::alone},
        {"SELECT `a", Joining::alone},
        {"SELECT \"a", Joining::alone},
        // Closed only where a backslash escapes, or only where it does not.
        {"SELECT 'a\\'", Joining::alone},
        {"SELECT 'a\\' , 'b'", Joining::alone},
        {"SELECT \"a\\\"b\"", Joining::alone},
        {"SELECT 1 /* open", Joining::alone},
        {"SELECT 1 /* a /* b */", Joining::alone},
        {"SELECT 1 /*!50700 + 'x */", Joining::alone},
        {"SELECT 1 /*!50700 + 1", Joining::alone},
        {"SELECT /*+ QB_NAME(`a*/`) */ 1", Joining::alone},
        // Comments alone read as an empty statement.
        {"-- only a comment", Joining::alone},
        {"# only a comment", Joining::alone},
        {"/* only a comment */", Joining::alone},
        {"/*!40101 SET NAMES utf8mb4 */", Joining::alone},
        // Results that cannot be told apart from the next statement's.
        {"CALL refresh()", Joining::alone},
        {"call refresh()", Joining::alone},
        {"EXECUTE stmt", Joining::alone},
        // Read otherwise under another character set of the session.
        {"SELECT `名`", Joining::alone},
        {"SELECT '中\\n'", Joining::alone},
        {"SELECT 1 --\xc2\xa0x", Joining::alone},
        {"SELECT 1\0 + 1"sv, Joining::alone},

        {"CREATE TABLE a (id INT) -- note", Joining::afterLineBreak},
        {"CREATE TABLE a (id INT) # note", Joining::afterLineBreak},
        {"SELECT 1 --", Joining::afterLineBreak},
        {"SELECT '# x' -- y\n, 2 # z", Joining::afterLineBreak},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.piece);
        EXPECT_EQ(joiningOf(c.piece), c.joining);
    }
}

TEST(NextBatch, JoinsRunsOfJoinablePiecesWithinTheBound) {
    struct Case {
        std::string_view name;
        std::string_view file;
        // Bounds the joined text, separators included: three pieces of 8 bytes and two semicolons
        // make 26, so 17 has room for two pieces. A first piece longer than the bound is still
        // returned, by itself.
        std::size_t maxBytes;
        // Counts pieces with something in them; blanks between semicolons add nothing.
        std::size_t count;
        std::string_view first;
        // Empty unless at least two pieces were joined; for a single piece, first is what there is
        // to send.
        std::string text;
        std::string_view after;  // what is left of the file for the next batch
    };
    const Case cases[] = {
        {"all joined", "SELECT 1;\nSELECT 2;\r\n SELECT 3;\n", 100, 3, "SELECT 1",
         "SELECT 1;SELECT 2;SELECT 3", "\n"},
        {"empty pieces skipped", " ;SELECT 1;; ;SELECT 2", 100, 2, "SELECT 1", "SELECT 1;SELECT 2",
         ""},
        {"line break after a line comment", "SELECT 1 -- a;SELECT 2 # b;SELECT 3", 100, 3,
         "SELECT 1 -- a", "SELECT 1 -- a\n;SELECT 2 # b\n;SELECT 3", ""},
        {"stops before a piece that goes alone", "SELECT 1;SELECT 2;SELECT '3;SELECT 4", 100, 2,
         "SELECT 1", "SELECT 1;SELECT 2", "SELECT '3;SELECT 4"},
        {"a piece that goes alone", "SELECT '3;SELECT 4", 100, 1, "SELECT '3", "", "SELECT 4"},
        {"one joinable piece is sent as it stands", "SELECT 1;-- end", 100, 1, "SELECT 1", "",
         "-- end"},
        {"the bound counts separators", "SELECT 1;SELECT 2;SELECT 3", 17, 2, "SELECT 1",
         "SELECT 1;SELECT 2", "SELECT 3"},
        {"exactly at the bound", "SELECT 1;SELECT 2;SELECT 3", 26, 3, "SELECT 1",
         "SELECT 1;SELECT 2;SELECT 3", ""},
        {"a piece beyond the bound alone", "SELECT 12345;SELECT 1", 10, 1, "SELECT 12345", "",
         "SELECT 1"},
        {"the last piece", "SELECT 1", 100, 1, "SELECT 1", "", ""},
        {"nothing left", " ;\n; ", 100, 0, "", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SchemaBatch batch = nextBatch(c.file, c.maxBytes);
        EXPECT_EQ(batch.count, c.count);
        EXPECT_EQ(batch.first, c.first);
        EXPECT_EQ(batch.text, c.text);
        // The length covers skipped blanks and the semicolon after the last piece taken, so the
        // next call can start right there. With nothing left it spans the whole rest while count
        // is 0. A length past the end makes substr throw, which fails the test.
        EXPECT_EQ(c.file.substr(batch.length), c.after);
    }
}
