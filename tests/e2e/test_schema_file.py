"""The schema file sent in batches reads exactly as it did statement by
statement: the same tables, the same fatal line, nothing after a failure."""

import pytest

from fakes.peers import single_statement_relay

OLD_SERVER = "MySQL 数据库版本小于 5.7 即将提前初始化数据库表..."
FAILED = "执行 SQL 语句({})时发生错误: "
SYNTAX = ("Error 1064 (42000): You have an error in your SQL syntax; check the manual that "
          "corresponds to your MariaDB server version for the right syntax to use near '{}' "
          "at line 1")

# Statements this long fill a batch with three of them, so twelve make four.
PADDING = "/* " + "x" * 20000 + " */"


def table(name):
    return f"CREATE TABLE {name} (id INT) {PADDING}"


def big_file(failing_at=None):
    statements = [table(f"t{i:02d}") for i in range(12)]
    if failing_at is not None:
        statements[failing_at] = f"CREATE TABLE t{failing_at - 1:02d} (id INT) {PADDING}"
    return statements


def names(count, skip=None):
    return [f"t{i:02d}" for i in range(count) if i != skip]


BIG_FILE_CASES = [
    # (name, statements, tables afterwards, index of the failing statement)
    ("larger than one batch", big_file(), names(12), None),
    ("fails in the first batch", big_file(1), names(1), 1),
    ("fails in a middle batch", big_file(5), names(5), 5),
    ("fails in the last batch", big_file(11), names(11), 11),
]

SMALL_CASES = [
    # (name, file, tables afterwards, failing statement, server error)
    ("semicolon inside a string literal",
     "CREATE TABLE a (v VARCHAR(9));INSERT INTO a VALUES ('x;y');CREATE TABLE b (id INT)",
     ["a"], "INSERT INTO a VALUES ('x", SYNTAX.format("'x")),
    ("piece ending in a line comment",
     "CREATE TABLE a (id INT) -- first; CREATE TABLE b (id INT) -- second;\n"
     "CREATE TABLE c (id INT)", ["a", "b", "c"], None, None),
    ("piece that is only a comment",
     "CREATE TABLE a (id INT);\n-- between\n;CREATE TABLE b (id INT);-- at the end\n",
     ["a", "b"], None, None),
    ("hash comment", "CREATE TABLE a (id INT) # one\n;CREATE TABLE b (id INT) # two",
     ["a", "b"], None, None),
    ("unclosed block comment",
     "CREATE TABLE a (id INT);CREATE TABLE b (id INT) /* open;CREATE TABLE c (id INT) */;"
     "CREATE TABLE d (id INT)", ["a"], "CREATE TABLE b (id INT) /* open",
     SYNTAX.format("/* open")),
    ("select among the statements",
     "CREATE TABLE a (id INT);INSERT INTO a VALUES (1), (2);SELECT * FROM a;"
     "SELECT 1;CREATE TABLE b (id INT)", ["a", "b"], None, None),
    ("syntax error names only its statement",
     "CREATE TABLE a (id INT);CREATE TABLE b (id INT,);CREATE TABLE c (id INT)",
     ["a"], "CREATE TABLE b (id INT,)", SYNTAX.format(")")),
    ("server error in the middle",
     "CREATE TABLE a (id INT);CREATE TABLE b (id INT);INSERT INTO missing VALUES (1);"
     "CREATE TABLE c (id INT)", ["a", "b"], "INSERT INTO missing VALUES (1)",
     "Error 1146 (42S02): Table 'tarvex_sivra.missing' doesn't exist"),
    # The server's text holds the value the statement spelled in hex: a
    # right-to-left override, which must not reach the terminal as it is.
    ("server error text holding a bidirectional control",
     "CREATE TABLE a (v VARCHAR(9) PRIMARY KEY);INSERT INTO a VALUES (0x61E280AE62);"
     "INSERT INTO a VALUES (0x61E280AE62);CREATE TABLE b (id INT)", ["a"],
     "INSERT INTO a VALUES (0x61E280AE62)",
     "Error 1062 (23000): Duplicate entry 'a\\u202eb' for key 'PRIMARY'"),
    # Notepad starts a UTF-8 file with a byte-order mark; it is no part of
    # the first statement.
    ("byte-order mark at the start", "\ufeffCREATE TABLE a (id INT);CREATE TABLE b (id INT)",
     ["a", "b"], None, None),
    ("backslash read both ways",
     "CREATE TABLE a (v VARCHAR(9));INSERT INTO a VALUES ('\\\\');CREATE TABLE b (id INT)",
     ["a", "b"], None, None),
]


def provision(run_initialiser, server, schema):
    return run_initialiser("-port", str(server.port), "-passwd", server.root_password,
                           schema=schema)


def tables(server):
    return [t for (t,) in server.sql("SELECT TABLE_NAME FROM INFORMATION_SCHEMA.TABLES WHERE "
                                     "TABLE_SCHEMA = 'tarvex_sivra' ORDER BY TABLE_NAME")]


def check(result, server, expected_tables, failure):
    assert tables(server) == expected_tables
    if failure is None:
        assert (result.returncode, result.stderr) == (0, ""), result.stderr
        assert result.stdout.endswith(OLD_SERVER + "\n数据库表初始化成功!\n")
        return
    assert result.returncode == 1
    assert result.stdout.endswith(OLD_SERVER + "\n")
    assert result.fatal_message().startswith(failure), result.fatal_message()


@pytest.mark.parametrize("name, statements, expected, failing", BIG_FILE_CASES,
                         ids=[c[0] for c in BIG_FILE_CASES])
def test_file_of_several_batches(fresh_old_mariadb, run_initialiser, name, statements, expected,
                                 failing):
    server = fresh_old_mariadb
    result = provision(run_initialiser, server, ";\n".join(statements) + ";\n")
    failure = None
    if failing is not None:
        failure = (FAILED.format(statements[failing]) +
                   f"Error 1050 (42S01): Table 't{failing - 1:02d}' already exists")
        assert result.fatal_message() == failure
    check(result, server, expected, failure)


@pytest.mark.parametrize("name, schema, expected, statement, error", SMALL_CASES,
                         ids=[c[0] for c in SMALL_CASES])
def test_pieces_read_as_one_at_a_time(fresh_old_mariadb, run_initialiser, name, schema, expected,
                                      statement, error):
    server = fresh_old_mariadb
    result = provision(run_initialiser, server, schema)
    failure = None if statement is None else FAILED.format(statement) + error
    if failure is not None:
        assert result.fatal_message() == failure
    check(result, server, expected, failure)


def test_statements_see_the_data_before_them(fresh_old_mariadb, run_initialiser):
    server = fresh_old_mariadb
    schema = ("CREATE TABLE a (v VARCHAR(20));INSERT INTO a VALUES ('it''s');"
              "INSERT INTO a SELECT CONCAT(v, ' again') FROM a;SET @n = (SELECT COUNT(*) FROM a);"
              "INSERT INTO a VALUES (CONCAT('rows: ', @n))")
    result = provision(run_initialiser, server, schema)
    assert (result.returncode, result.stderr) == (0, "")
    assert server.sql("SELECT v FROM tarvex_sivra.a ORDER BY v") == [
        ["it's"], ["it's again"], ["rows: 2"]]


def test_sql_mode_set_in_the_file_holds_for_what_follows(fresh_old_mariadb, run_initialiser):
    server = fresh_old_mariadb
    # Under NO_BACKSLASH_ESCAPES the backslash is a plain character, and the
    # statement that sets it travels with those it affects.
    schema = ("SET SESSION sql_mode = 'NO_BACKSLASH_ESCAPES';CREATE TABLE a (v VARCHAR(9));"
              "INSERT INTO a VALUES ('a\\b');INSERT INTO a VALUES ('c\\\\d')")
    result = provision(run_initialiser, server, schema)
    assert (result.returncode, result.stderr) == (0, "")
    assert server.sql("SELECT HEX(v) FROM tarvex_sivra.a ORDER BY v") == [
        ["615C62"], ["635C5C64"]]


def set_option_commands(server):
    return int(server.sql("SHOW GLOBAL STATUS LIKE 'Com_set_option'")[0][1])


def test_many_statements_travel_in_one_text(fresh_old_mariadb, run_initialiser):
    server = fresh_old_mariadb
    schema = "CREATE TABLE a (id INT);\n" + "".join(
        f"INSERT INTO a VALUES ({i});\n" for i in range(300))
    before = set_option_commands(server)
    result = provision(run_initialiser, server, schema)
    assert (result.returncode, result.stderr) == (0, "")
    assert server.sql("SELECT COUNT(*), SUM(id) FROM tarvex_sivra.a") == [["300", "44850"]]
    # The multi-statement mode is switched on once, before the first statement.
    assert set_option_commands(server) - before == 1


RELAY_FILE = ["CREATE TABLE a (id INT PRIMARY KEY)"] + [
    f"INSERT INTO a VALUES ({i})" for i in range(80)] + ["CREATE TABLE b (id INT)"]


@pytest.mark.parametrize("mode, failing", [
    ("refuse", None), ("ignore", None), ("pass", None),
    ("refuse", 41), ("ignore", 41), ("pass", 41)])
def test_server_that_does_not_split_texts_gets_one_statement_each(
        fresh_old_mariadb, run_initialiser, mode, failing):
    server = fresh_old_mariadb
    statements = list(RELAY_FILE)
    if failing is not None:
        statements[failing] = "INSERT INTO a VALUES (3)"
    with single_statement_relay(server.port, mode) as (port, texts):
        result = run_initialiser("-port", str(port), "-passwd", server.root_password,
                                 schema=";\n".join(statements) + ";\n")
    # From the last text that selects the database: the probe, which does so
    # at its end, or the USE alone after a probe that failed.
    sent = texts[len(texts) - next(i for i, text in enumerate(reversed(texts))
                                   if text.endswith(b"USE tarvex_sivra;")):]
    expected = [s.encode() for s in statements[:None if failing is None else failing + 1]]
    if failing is None:
        assert (result.returncode, result.stderr) == (0, ""), result.stderr
        assert result.stdout.endswith("数据库表初始化成功!\n")
        assert server.sql("SELECT COUNT(*) FROM tarvex_sivra.a") == [["80"]]
        assert tables(server) == ["a", "b"]
    else:
        assert result.fatal_message() == (
            FAILED.format(statements[failing]) +
            "Error 1062 (23000): Duplicate entry '3' for key 'PRIMARY'")
        assert tables(server) == ["a"]
    if mode == "pass":
        # The relay itself changes nothing: the statements travel joined, the
        # last text sent holding the last statement run.
        assert len(sent) < len(expected)
        joined = [p for text in sent for p in text.split(b";")]
        assert joined[:len(expected)] == expected
        assert expected[-1] in sent[-1].split(b";")
    else:
        # Nothing but the file's statements, one per text, in file order.
        assert sent == expected


def test_batch_read_otherwise_than_sent_ends_the_run(fresh_old_mariadb, run_initialiser):
    server = fresh_old_mariadb
    # The probe is split, the batch after it is not: the results no longer
    # match the statements, and nothing goes on past the first in doubt.
    with single_statement_relay(server.port, "probe only") as (port, texts):
        result = run_initialiser("-port", str(port), "-passwd", server.root_password,
                                 schema=";\n".join(RELAY_FILE))
    assert result.fatal_message() == (
        FAILED.format(RELAY_FILE[1]) +
        f"the server read 1 statements where {len(RELAY_FILE)} were sent")
    assert tables(server) == ["a"]
    assert server.sql("SELECT COUNT(*) FROM tarvex_sivra.a") == [["0"]]
    assert texts[-1].startswith(RELAY_FILE[0].encode() + b";")
