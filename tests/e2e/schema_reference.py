"""The plain way to apply a schema file, one statement per text, against which
01_Quarmet's batches are compared; the final state of the service database;
and a generator of schema files from a seed."""

import random
import re

import pymysql

DB = "tarvex_sivra"

# The white space trimmed from both ends of each piece, as UTF-8.
SPACE = [c.encode() for c in " \t\n\v\f\r\u0085\u00a0\u1680\u2028\u2029\u202f\u205f\u3000"]
SPACE += [chr(c).encode() for c in range(0x2000, 0x200B)]

FATAL = re.compile(r"执行 SQL 语句\((.*)\)时发生错误: Error (\d+) \(\w{5}\): (.*)", re.S)


def trimmed(piece):
    changed = True
    while changed:
        changed = False
        for space in SPACE:
            if piece.startswith(space):
                piece, changed = piece[len(space):], True
            if piece.endswith(space):
                piece, changed = piece[:-len(space)], True
    return piece


def pieces(content):
    """The statements of the file: cut at every ";", trimmed, empty ones
    dropped, a leading byte-order mark removed."""
    if content.startswith(b"\xef\xbb\xbf"):
        content = content[3:]
    return [p for p in (trimmed(p) for p in content.split(b";")) if p]


def printable(text):
    """A server message as the programs show it: control characters escaped."""
    out = []
    for ch in text:
        code = ord(ch)
        if code < 0x20 or code == 0x7F:
            out.append(f"\\x{code:02x}")
        elif 0x80 <= code <= 0x9F:
            out.append(f"\\u{code:04x}")
        else:
            out.append(ch)
    return "".join(out)


def connect(server, database=None):
    return pymysql.connect(host="127.0.0.1", port=server.port, user="root",
                           password=server.root_password, database=database, charset="utf8mb4",
                           autocommit=True, init_command="SET NAMES utf8mb4 COLLATE utf8mb4_general_ci")


def run(cursor, text):
    cursor.execute(text)
    while cursor.nextset():
        pass


def apply_one_per_text(server, content):
    """Creates the service database as the initialiser does and applies the
    file one statement per text on a session without multi-statement texts;
    gives (statement, error number, message) of the first failure, or None."""
    server.sql(f"DROP DATABASE IF EXISTS {DB};"
               f"CREATE DATABASE {DB} CHARACTER SET utf8mb4 COLLATE utf8mb4_general_ci")
    connection = connect(server)
    try:
        cursor = connection.cursor()
        # What the initialiser's session runs last before the file.
        run(cursor, b"SELECT VERSION();")
        run(cursor, f"USE {DB};".encode())
        for statement in pieces(content):
            try:
                run(cursor, statement)
            except pymysql.err.MySQLError as error:
                code, message = error.args[0], error.args[1] if len(error.args) > 1 else ""
                return statement.decode(errors="replace"), code, printable(message)
        return None
    finally:
        connection.close()


def kit_failure(result):
    """(statement, error number, message) from the initialiser's fatal line, the
    whole line when it is not a statement's failure, or None after success."""
    if result.returncode == 0:
        return None
    message = result.fatal_message()
    match = FATAL.fullmatch(message)
    if not match:
        return message
    return match.group(1), int(match.group(2)), match.group(3)


def final_state(server):
    """Every table with its definition and rows, every routine, trigger, view
    and event of the service database."""
    connection = connect(server, DB)
    try:
        cursor = connection.cursor()

        def rows(sql, *args):
            cursor.execute(sql, args)
            return cursor.fetchall()

        state = {}
        for name, kind in rows("SELECT TABLE_NAME, TABLE_TYPE FROM INFORMATION_SCHEMA.TABLES "
                               "WHERE TABLE_SCHEMA = %s ORDER BY TABLE_NAME", DB):
            if kind != "BASE TABLE":
                continue
            quoted = "`" + name.replace("`", "``") + "`"
            definition = rows(f"SHOW CREATE TABLE {quoted}")[0][1]
            content = sorted(repr(r) for r in rows(f"SELECT * FROM {quoted}"))
            state[f"table {name}"] = (definition, content)
        for name, kind, body, mode in rows(
                "SELECT ROUTINE_NAME, ROUTINE_TYPE, ROUTINE_DEFINITION, SQL_MODE FROM "
                "INFORMATION_SCHEMA.ROUTINES WHERE ROUTINE_SCHEMA = %s", DB):
            state[f"{kind.lower()} {name}"] = (body, mode)
        for name, event, table, timing, body, mode in rows(
                "SELECT TRIGGER_NAME, EVENT_MANIPULATION, EVENT_OBJECT_TABLE, ACTION_TIMING, "
                "ACTION_STATEMENT, SQL_MODE FROM INFORMATION_SCHEMA.TRIGGERS "
                "WHERE TRIGGER_SCHEMA = %s", DB):
            state[f"trigger {name}"] = (event, table, timing, body, mode)
        for name, body in rows("SELECT TABLE_NAME, VIEW_DEFINITION FROM INFORMATION_SCHEMA.VIEWS "
                               "WHERE TABLE_SCHEMA = %s", DB):
            state[f"view {name}"] = body
        for name, body in rows("SELECT EVENT_NAME, EVENT_DEFINITION FROM INFORMATION_SCHEMA.EVENTS "
                               "WHERE EVENT_SCHEMA = %s", DB):
            state[f"event {name}"] = body
        return state
    finally:
        connection.close()


class SchemaGenerator:
    """Schema files from a seed: mostly statements that batch, mixed with
    every kind that must not (compound statements, routines and CALLs,
    versioned comments, session modes, session values read by the next
    statement, ";" inside quotes and comments) and with statements that fail."""

    MODES = ["''", "'ANSI_QUOTES'", "'NO_BACKSLASH_ESCAPES'", "'MSSQL'", "'ANSI'",
             "'STRICT_TRANS_TABLES'"]
    # Values read alike under every mode, and values that some mode or
    # version reads otherwise or that are cut at their ";".
    VALUES = ["'plain'", "'it''s'", "'a\\\\b'", "'中文 表'", "'x -- y'", "'# z'", "'/* c */'",
              "'[b]'", "ROW_COUNT()", "FOUND_ROWS()", "LAST_INSERT_ID()", "@v",
              "/*!40000 'v40' */ ", "/*M!100000 'm' */ ", "'begin'", "CONCAT('call', 1)",
              "'\\\\'", "_utf8mb4'u'", "X'41'"]
    RISKY_VALUES = ["'a\\'b'", "\"dq\"", "'a;b'", "/*!99999 'v99', */ 'v0'", "'\\\\\\''",
                    "`id`", "\"a\\\"b\""]
    TAILS = ["", "", "", "", "", " -- note", " # note", " /* note */", "-- x\n"]

    def __init__(self, seed):
        self.rng = random.Random(seed)
        self.keys = 0

    def value(self):
        if self.rng.random() < 0.04:
            return self.rng.choice(self.RISKY_VALUES)
        return self.rng.choice(self.VALUES)

    def key(self):
        """A new key, now and then one used before."""
        if self.keys and self.rng.random() < 0.03:
            return self.rng.randrange(self.keys)
        self.keys += 1
        return self.keys - 1

    def statement(self, tables):
        rng = self.rng
        table = f"t{rng.randrange(tables)}"
        key = self.key()
        kinds = [
            (30, lambda: f"INSERT INTO {table} (id, s) VALUES ({key}, {self.value()})"),
            (8, lambda: f"INSERT INTO {table} (id, s) VALUES ({key}, {self.value()}), "
                        f"({self.key()}, {self.value()})"),
            (5, lambda: f"REPLACE INTO {table} (id, s) VALUES ({key}, {self.value()})"),
            (5, lambda: f"UPDATE {table} SET s = {self.value()} WHERE id = {key}"),
            (3, lambda: f"DELETE FROM {table} WHERE id = {key}"),
            (3, lambda: f"ALTER TABLE {table} ADD COLUMN c{key} INT"),
            (4, lambda: f"SET @v = {self.value()}"),
            (4, lambda: f"SET sql_mode = {rng.choice(self.MODES)}"),
            (3, lambda: f"SELECT SQL_CALC_FOUND_ROWS * FROM {table} LIMIT 1"),
            (0.5, lambda: f"CREATE PROCEDURE p{rng.randrange(3)}() INSERT INTO {table} (id, s) "
                          f"VALUES ({key}, 'proc')"),
            (2, lambda: f"CALL p{rng.randrange(3)}()"),
            (2, lambda: f"/*!50000CALL*/ p{rng.randrange(3)}()"),
            (0.25, lambda: f"CREATE PROCEDURE q{rng.randrange(3)}() BEGIN INSERT INTO {table} "
                          f"(id, s) VALUES ({key}, 'a'); INSERT INTO {table} (id, s) "
                          f"VALUES ({self.key()}, 'b'); END"),
            (0.25, lambda: f"BEGIN NOT ATOMIC INSERT INTO {table} (id, s) VALUES ({key}, 'n'); END"),
            (0.5, lambda: f"CREATE TRIGGER g{rng.randrange(3)} BEFORE INSERT ON {table} FOR EACH "
                          "ROW SET NEW.s = CONCAT(NEW.s, '!')"),
            (0.5, lambda: f"CREATE VIEW v{rng.randrange(3)} AS SELECT id FROM {table}"),
            (0.25, lambda: f"SELECT 1 AS [a{rng.randrange(3)}]"),
            (1, lambda: f"/*!40000 INSERT INTO {table} (id, s) VALUES ({key}, 'v') */"),
            (0.25, lambda: "SELEC 1"),
            (0.25, lambda: f"INSERT INTO missing VALUES ({key})"),
            (0.25, lambda: "-- only a comment"),
        ]
        weights = [w for w, _ in kinds]
        make = rng.choices([k for _, k in kinds], weights)[0]
        tail = " /* open" if rng.random() < 0.01 else rng.choice(self.TAILS)
        return make() + tail

    def file(self):
        rng = self.rng
        tables = rng.randrange(1, 4)
        statements = [f"CREATE TABLE t{i} (id INT PRIMARY KEY, s VARCHAR(40))"
                      for i in range(tables)]
        if rng.random() < 0.7:
            statements += [f"CREATE PROCEDURE p{i}() INSERT INTO t0 (id, s) VALUES ({500 + i}, 'p')"
                           for i in range(3)]
        statements += [self.statement(tables) for _ in range(rng.randrange(4, 40))]
        separators = [";\n", ";", " ;\n\n", ";\r\n", ";\n;\n"]
        return "".join(s + rng.choice(separators) for s in statements)
