"""The schema file applied by 01_Quarmet, batches and all, ends exactly as the
same file sent one statement per text by a plain client: the same tables and
rows, routines, triggers, views and events, and the same failing statement
with the same server error. scripts/differential.sh runs the generated files
at length."""

import pytest

from schema_reference import SchemaGenerator, apply_one_per_text, final_state, kit_failure

GBK_BACKSLASH = "縗".encode("gbk")  # its second byte is "\"
SJIS_BACKSLASH = "ソ".encode("sjis")

HAND_WRITTEN = [
    # (name, file)
    ("compound statement across pieces", "BEGIN NOT ATOMIC SELECT 1;\nEND\n"),
    ("routine body across pieces",
     "CREATE TABLE t (a INT);\nCREATE PROCEDURE p() BEGIN INSERT INTO t VALUES (1);\n"
     "INSERT INTO t VALUES (2);\nEND;\nINSERT INTO t VALUES (3)\n"),
    ("compound with IF and a loop",
     "CREATE TABLE t (a INT);INSERT INTO t VALUES (1);IF 1 THEN INSERT INTO t VALUES (2);"
     "END IF;INSERT INTO t VALUES (3)"),
    ("routine and trigger without inner semicolons",
     "CREATE TABLE t (a INT);CREATE TABLE log (a INT);CREATE PROCEDURE p() INSERT INTO t VALUES (7);"
     "CALL p();call p();CREATE TRIGGER g AFTER INSERT ON t FOR EACH ROW INSERT INTO log VALUES "
     "(NEW.a);INSERT INTO t VALUES (1), (2);CREATE VIEW v AS SELECT a * 2 AS b FROM t;"
     "INSERT INTO t VALUES (3);CREATE FUNCTION f() RETURNS INT RETURN 4;"
     "INSERT INTO t VALUES (f())"),
    ("CALL behind version digits",
     "CREATE PROCEDURE q() SELECT 1;\n/*!50000CALL*/ q();\nSELEC 1;\nCREATE TABLE t (a INT)\n"),
    ("CALL behind version digits, then a duplicate key",
     "CREATE TABLE t (a INT PRIMARY KEY);CREATE PROCEDURE q() SELECT 1;/*!50000CALL*/ q();"
     "INSERT INTO t VALUES (1);INSERT INTO t VALUES (1);INSERT INTO t VALUES (2)"),
    ("CALL answering with rows, then statements",
     "CREATE PROCEDURE q() SELECT 1;CALL q();CREATE TABLE t (a INT);INSERT INTO t VALUES (1);"
     "EXECUTE IMMEDIATE 'INSERT INTO t VALUES (2)';INSERT INTO t VALUES (3)"),
    ("versioned comments read each by its own version",
     "CREATE TABLE t (s VARCHAR(20));\n"
     "INSERT INTO t (s) VALUES (/*!99999 ' */ N'[' /*!40000 '*/' */) #';\n"
     "INSERT INTO t (s) VALUES ('next')\n"),
    ("versioned statements",
     "/*!40101 SET NAMES utf8mb4 */;CREATE TABLE t (a INT);/*!40000 INSERT INTO t VALUES (1) */;"
     "INSERT INTO t VALUES (2);/*M!100000 INSERT INTO t VALUES (3) */;/*!99999 INSERT INTO t "
     "VALUES (4) */;INSERT INTO t VALUES (5)"),
    ("brackets under MSSQL",
     "SET sql_mode = 'MSSQL';\nSELECT 1 AS [a;b];\nCREATE TABLE t (a INT)\n"),
    ("brackets closed under MSSQL",
     "CREATE TABLE t (a INT);SET sql_mode = 'MSSQL';CREATE TABLE [u] (b INT);"
     "INSERT INTO [u] VALUES (1);INSERT INTO t VALUES (2)"),
    ("ROW_COUNT of the statement before",
     "/* CALL */ CREATE TABLE t (a BIGINT);\n/* CALL */ INSERT INTO t VALUES (1), (2), (3);\n"
     "INSERT INTO t VALUES (ROW_COUNT());\nINSERT INTO t VALUES (ROW_COUNT())\n"),
    ("ROW_COUNT in the first statement",
     "CREATE TABLE t (a BIGINT) SELECT ROW_COUNT() AS a;INSERT INTO t VALUES (ROW_COUNT())"),
    ("FOUND_ROWS and GET DIAGNOSTICS",
     "CREATE TABLE t (a BIGINT);INSERT INTO t VALUES (1), (2), (3);"
     "SELECT SQL_CALC_FOUND_ROWS * FROM t LIMIT 1;INSERT INTO t VALUES (FOUND_ROWS());"
     "INSERT INTO t VALUES (FOUND_ROWS());UPDATE t SET a = a + 10 WHERE a < 3;"
     "GET DIAGNOSTICS @n = ROW_COUNT;INSERT INTO t VALUES (@n);INSERT INTO t VALUES (@n + 100)"),
    ("LAST_INSERT_ID and user variables",
     "SET @a = 5;CREATE TABLE t (id INT AUTO_INCREMENT PRIMARY KEY, b INT);"
     "INSERT INTO t (b) VALUES (@a);INSERT INTO t (b) VALUES (LAST_INSERT_ID());SET @a = @a + 1;"
     "INSERT INTO t (b) VALUES (@a);INSERT INTO t (b) VALUES (LAST_INSERT_ID())"),
    ("transaction rolled back",
     "CREATE TABLE t (a INT) ENGINE=InnoDB;START TRANSACTION;INSERT INTO t VALUES (1);"
     "INSERT INTO t VALUES (2);ROLLBACK;INSERT INTO t VALUES (3);INSERT INTO t VALUES (4)"),
    ("quotes under ANSI_QUOTES",
     "SET sql_mode = 'ANSI_QUOTES';CREATE TABLE \"x\" (s VARCHAR(9));"
     "INSERT INTO \"x\" VALUES ('a\\\"');INSERT INTO x VALUES ('b\\\\');INSERT INTO x VALUES ('c')"),
    ("backslash under NO_BACKSLASH_ESCAPES",
     "SET sql_mode = 'NO_BACKSLASH_ESCAPES';CREATE TABLE t (s VARCHAR(9));"
     "INSERT INTO t VALUES ('a\\');INSERT INTO t VALUES ('b\\'' ');INSERT INTO t VALUES ('c')"),
    ("backslash with escapes",
     "CREATE TABLE t (s VARCHAR(9));INSERT INTO t VALUES ('a\\'');"
     "INSERT INTO t VALUES ('b\\\\');INSERT INTO t VALUES ('c\\'b')"),
    ("GBK character ending in a backslash byte",
     b"SET NAMES gbk;CREATE TABLE t (s VARCHAR(9)) CHARSET utf8mb4;INSERT INTO t VALUES ('"
     + GBK_BACKSLASH + b"');INSERT INTO t VALUES ('x');INSERT INTO t VALUES ('"
     + GBK_BACKSLASH + b"y')"),
    ("SJIS character ending in a backslash byte",
     b"SET NAMES sjis;CREATE TABLE t (s VARCHAR(9)) CHARSET utf8mb4;INSERT INTO t VALUES ('"
     + SJIS_BACKSLASH + b"');INSERT INTO t VALUES ('x')"),
    ("pieces ending in line comments",
     "CREATE TABLE t (a INT) -- note;INSERT INTO t VALUES (1) # x;INSERT INTO t VALUES (2) --;\n"
     "INSERT INTO t VALUES (3)"),
    ("a piece of comments only", "CREATE TABLE t (a INT);-- x\n;INSERT INTO t VALUES (1)"),
    ("semicolon inside a string", "CREATE TABLE t (s VARCHAR(9));INSERT INTO t VALUES ('a;b');"
     "INSERT INTO t VALUES ('c')"),
    ("duplicate key inside a run",
     "CREATE TABLE t (a INT PRIMARY KEY);INSERT INTO t VALUES (1);INSERT INTO t VALUES (2);"
     "INSERT INTO t VALUES (1);INSERT INTO t VALUES (3)"),
    ("syntax error inside a run",
     "CREATE TABLE t (a INT);INSERT INTO t VALUES (1);INSERT INTO t VALUES (2,);"
     "INSERT INTO t VALUES (3)"),
    ("DELIMITER is no statement",
     "DELIMITER //\nCREATE PROCEDURE p() BEGIN SELECT 1; END //\nDELIMITER ;\n"
     "CREATE TABLE t (a INT)"),
    ("byte-order mark and Chinese comments",
     "\ufeffCREATE TABLE t (a INT COMMENT '编号') COMMENT '表';INSERT INTO t VALUES (1);"
     "CREATE INDEX i ON t (a);CREATE UNIQUE INDEX j ON t (a);ALTER TABLE t ADD b INT;"
     "DELETE FROM t WHERE a = 2;DROP TABLE t;CREATE TABLE u (a INT)"),
]


def kit_outcome(server, run_initialiser, content):
    result = run_initialiser("-port", str(server.port), "-passwd", server.root_password,
                             schema=content)
    if result.returncode == 0:
        assert result.stdout.endswith("数据库表初始化成功!\n")
    return kit_failure(result), final_state(server)


def reference_outcome(server, content):
    failure = apply_one_per_text(server, content)
    return failure, final_state(server)


def assert_same_outcome(server, run_initialiser, content):
    content = content if isinstance(content, bytes) else content.encode()
    kit = kit_outcome(server, run_initialiser, content)
    reference = reference_outcome(server, content)
    assert kit[0] == reference[0], "the failing statement and its error differ"
    assert kit[1] == reference[1], "the final state differs"


@pytest.mark.parametrize("name, content", HAND_WRITTEN, ids=[c[0] for c in HAND_WRITTEN])
def test_hand_written_file(fresh_old_mariadb, run_initialiser, name, content):
    assert_same_outcome(fresh_old_mariadb, run_initialiser, content)


def pytest_generate_tests(metafunc):
    if "generated" in metafunc.fixturenames:
        seed = metafunc.config.getoption("--differential-seed")
        count = metafunc.config.getoption("--differential-files")
        metafunc.parametrize("generated", [(seed, i) for i in range(count)],
                             ids=[f"seed {seed} file {i}" for i in range(count)])


def test_generated_file(fresh_old_mariadb, run_initialiser, generated):
    seed, index = generated
    content = SchemaGenerator(f"{seed}/{index}").file()
    assert_same_outcome(fresh_old_mariadb, run_initialiser, content)
