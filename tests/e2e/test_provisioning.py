"""A whole run of the initialiser against real servers."""

import os

import pytest

import servers
from conftest import SCHEMA_FILE
from fakes.peers import version_relay

QUESTION = "数据库(tarvex_sivra)已存在, 可能有数据; 你是否要删除 并新建数据库(1 是, 0 否):"
DECLINED = "数据库(tarvex_sivra)已存在, 即将退出, 请自行处理数据!"
OLD_SERVER = "MySQL 数据库版本小于 5.7 即将提前初始化数据库表..."


def run_lines(server, version, dropped=(), question="", port=None):
    """port: where the run reached the server, when not directly."""
    lines = [f"你的 MySQL 连接配置为: 127.0.0.1:{port or server.port}, 用户名(root), 密码(******)"]
    lines += [f"删除 DB 用户('tarvex_sivra'@'{host}')成功." for host in dropped]
    lines += [question + "成功 撤销用户(tarvex_sivra)在数据库(tarvex_sivra)的所有 主机域的所有权限",
              "新用户(tarvex_sivra@******)创建成功.",
              "Database 'tarvex_sivra' dropped (if existed).",
              "数据库(tarvex_sivra)创建成功(字符集: utf8mb4, 排序规则: utf8mb4_general_ci)...",
              "添加用户(tarvex_sivra)主机域(%), 在数据库(tarvex_sivra)的所有域权限成功.",
              "所有权限刷新成功...",
              f"MySQL version: {version}"]
    return "\n".join(lines) + "\n"


def server_version(server):
    return server.sql("SELECT VERSION()")[0][0]


def provision(run_initialiser, server, *extra, **kwargs):
    return run_initialiser("-port", str(server.port), "-passwd", server.root_password, *extra,
                           **kwargs)


def aborted_clients(server):
    return int(server.sql("SHOW GLOBAL STATUS LIKE 'Aborted_clients'")[0][1])


def test_fresh_server_gets_account_and_database(fresh_mariadb, run_initialiser):
    server = fresh_mariadb
    aborted = aborted_clients(server)
    result = provision(run_initialiser, server)
    assert (result.returncode, result.stderr) == (0, "")
    assert result.stdout == run_lines(server, server_version(server))
    assert aborted_clients(server) == aborted, "the session ended without saying goodbye"

    assert server.sql("SELECT user, host FROM mysql.user WHERE user = 'tarvex_sivra'") == [
        ["tarvex_sivra", "%"]]
    assert server.sql("SELECT 1", user="tarvex_sivra", password="90817263") == [["1"]]
    grants = server.sql("SHOW GRANTS FOR 'tarvex_sivra'@'%'")
    assert ["GRANT ALL PRIVILEGES ON `tarvex\\\\_sivra`.* TO `tarvex_sivra`@`%`"] in grants
    assert server.sql("SELECT DEFAULT_CHARACTER_SET_NAME, DEFAULT_COLLATION_NAME FROM "
                      "INFORMATION_SCHEMA.SCHEMATA WHERE SCHEMA_NAME = 'tarvex_sivra'") == [
        ["utf8mb4", "utf8mb4_general_ci"]]


# A root may create accounts whose host holds escape sequences and
# bidirectional or invisible characters; the progress line names each account
# it drops, and must not let the terminal act on them.
HOSTILE_HOST = "evil\x1b[31m\x1b]0;owned\x07\u202e\u2066\u200b\ufeffhost"


def test_hostile_account_host_reaches_the_terminal_escaped(fresh_mariadb, run_initialiser):
    server = fresh_mariadb
    server.sql(f"CREATE USER 'tarvex_sivra'@{servers.sql_literal(HOSTILE_HOST)} IDENTIFIED BY 'x'")
    result = provision(run_initialiser, server)
    assert (result.returncode, result.stderr) == (0, "")
    shown = "evil\\x1b[31m\\x1b]0;owned\\x07\\u202e\\u2066\\u200b\\ufeffhost"
    assert f"删除 DB 用户('tarvex_sivra'@'{shown}')成功.\n" in result.stdout
    assert not any(c in result.stdout for c in "\x1b\x07\u202e\u2066\u200b\ufeff")


# A value read from a server is data inside a line: a line feed in it would
# start a line that reads as one of the kit's own.
FORGED_LINE = "\r\n2026/12/18 06:00:00 数据库表初始化成功!"
FORGED_SHOWN = "\\x0d\\x0a2026/12/18 06:00:00 数据库表初始化成功!"


@pytest.mark.parametrize("where", ["account host", "version"])
def test_line_feed_read_from_the_server_stays_inside_its_line(fresh_mariadb, run_initialiser,
                                                              where):
    server = fresh_mariadb
    if where == "account host":
        server.sql(f"CREATE USER 'tarvex_sivra'@{servers.sql_literal('evil' + FORGED_LINE)} "
                   "IDENTIFIED BY 'x'")
        result = provision(run_initialiser, server)
        expected = run_lines(server, server_version(server), ["evil" + FORGED_SHOWN])
    else:
        with version_relay(server.port, b"8.0.36", "8.0.36" + FORGED_LINE) as (port, _):
            result = run_initialiser("-port", str(port), "-passwd", server.root_password)
        expected = run_lines(server, "8.0.36" + FORGED_SHOWN, port=port)
    assert (result.returncode, result.stderr) == (0, ""), result.stderr
    assert result.stdout == expected


def test_grant_covers_exactly_the_service_database(fresh_mariadb, run_initialiser):
    server = fresh_mariadb
    assert provision(run_initialiser, server).returncode == 0
    account = dict(user="tarvex_sivra", password="90817263", check=False)
    assert server.sql("CREATE TABLE tarvex_sivra.t (id INT)", **account).returncode == 0
    refused = server.sql("CREATE DATABASE tarvexXsivra", **account)
    assert refused.returncode != 0 and "Access denied" in refused.stderr


@pytest.mark.parametrize("answer, goes_on, complaint", [
    ("1\n", True, None),
    (" 1 \r\n", True, None),
    ("+1\n", True, None),
    ("01\n", True, None),
    ("0\n", False, None),
    ("2\n", False, None),
    ("-1\n", False, None),
    ("yes\n", False, 'yes): parsing "yes": invalid syntax'),
    ("1.0\n", False, '1.0): parsing "1.0": invalid syntax'),
    ("\n", False, '): parsing "": invalid syntax'),
    ("１\n", False, '１): parsing "１": invalid syntax'),
    ("99999999999999999999\n", False,
     '99999999999999999999): parsing "99999999999999999999": value out of range'),
    ("", False, "): EOF"),
    ("1", False, "1): EOF"),
])
def test_existing_database_is_replaced_only_when_confirmed(fresh_mariadb, run_initialiser, answer,
                                                            goes_on, complaint):
    server = fresh_mariadb
    server.sql("CREATE DATABASE tarvex_sivra; CREATE TABLE tarvex_sivra.kept (id INT);"
               "CREATE USER 'tarvex_sivra'@'localhost' IDENTIFIED BY 'old';"
               "CREATE USER 'tarvex_sivra'@'10.0.0.%' IDENTIFIED BY 'old'")
    hosts = [h for (h,) in server.sql("SELECT host FROM mysql.user WHERE user = 'tarvex_sivra'")]
    result = provision(run_initialiser, server, stdin=answer)

    tables = server.sql("SELECT TABLE_NAME FROM INFORMATION_SCHEMA.TABLES "
                        "WHERE TABLE_SCHEMA = 'tarvex_sivra'")
    if goes_on:
        assert (result.returncode, result.stderr) == (0, "")
        assert result.stdout == run_lines(server, server_version(server), hosts, QUESTION)
        assert tables == []
        return
    expected = run_lines(server, "", hosts).split("成功 撤销")[0]
    expected += QUESTION
    if complaint:
        expected += "错误的输入(" + complaint + "\n"
    assert result.stdout == expected
    assert result.returncode == 1
    assert result.fatal_message() == DECLINED
    assert tables == [["kept"]]
    assert server.sql("SELECT host FROM mysql.user WHERE user = 'tarvex_sivra'") == []


@pytest.mark.parametrize("sql_mode", ["DEFAULT", "'NO_BACKSLASH_ESCAPES'"])
def test_service_password_reaches_the_server_unchanged(fresh_mariadb, run_initialiser, sql_mode):
    server = fresh_mariadb
    password = "it's a \\ \"quoted\" pässwörd 密码"
    server.sql(f"SET GLOBAL sql_mode = {sql_mode}")
    result = provision(run_initialiser, server, "-userpasswd", password)
    assert (result.returncode, result.stderr) == (0, "")
    assert password not in result.stdout
    server.sql("SET GLOBAL sql_mode = DEFAULT")
    assert server.sql("SELECT CURRENT_USER()", user="tarvex_sivra", password=password) == [
        ["tarvex_sivra@%"]]


# Windows hands a program its arguments in the ANSI code page unless it reads
# the wide command line; none of these fits one, and the key needs a UTF-16
# surrogate pair.
@pytest.mark.parametrize("password", ["密码", "ключ 🔑", "ä"])
def test_non_ascii_service_password_logs_in(fresh_mariadb, run_initialiser, password):
    result = provision(run_initialiser, fresh_mariadb, "-userpasswd", password)
    assert (result.returncode, result.stderr) == (0, "")
    assert fresh_mariadb.sql("SELECT CURRENT_USER()", user="tarvex_sivra", password=password) == [
        ["tarvex_sivra@%"]]


def test_old_server_runs_the_shipped_schema(fresh_old_mariadb, run_initialiser):
    server = fresh_old_mariadb
    result = provision(run_initialiser, server, schema=SCHEMA_FILE.read_bytes())
    assert (result.returncode, result.stderr) == (0, ""), result.stderr
    assert result.stdout == run_lines(server, "5.7.44-log") + OLD_SERVER + "\n数据库表初始化成功!\n"
    tables = server.sql("SELECT TABLE_NAME FROM INFORMATION_SCHEMA.TABLES "
                        "WHERE TABLE_SCHEMA = 'tarvex_sivra' ORDER BY TABLE_NAME")
    assert tables == [["api_token"], ["api_user"], ["app_setting"], ["request_log"]]
    assert server.sql("SELECT TABLE_COMMENT FROM INFORMATION_SCHEMA.TABLES WHERE "
                      "TABLE_SCHEMA = 'tarvex_sivra' AND TABLE_NAME = 'api_user'") == [["接口用户"]]


def test_new_server_never_reads_the_schema_file(fresh_mariadb, run_initialiser):
    result = provision(run_initialiser, fresh_mariadb)
    assert result.returncode == 0
    assert OLD_SERVER not in result.stdout


@pytest.mark.parametrize("schema, tables, failure", [
    ("CREATE TABLE a (id INT);\nCREATE TABLE b (id INT);\n", ["a", "b"], None),
    ("", [], None),
    (" ;\n;;\t;\r\n", [], None),
    ("CREATE TABLE a (id INT);\r\nCREATE TABLE b (\r\n  id INT\r\n);\r\n", ["a", "b"], None),
    ("CREATE TABLE a (id INT);\n-- the end\n", ["a"], None),
    ("CREATE TABLE a (v VARCHAR(9) DEFAULT 'x;y');", [],
     "执行 SQL 语句(CREATE TABLE a (v VARCHAR(9) DEFAULT 'x)时发生错误: Error 1064 (42000): "),
    ("CREATE TABLE a (id INT);CREATE TABLE b (id INT);CREATE TABLE a (id INT);"
     "CREATE TABLE d (id INT);CREATE TABLE e (id INT)", ["a", "b"],
     "执行 SQL 语句(CREATE TABLE a (id INT))时发生错误: Error 1050 (42S01): Table 'a' already exists"),
    ("CREATE TABLE a (id INT);SELECT * FROM a;INSERT INTO a VALUES (1)", ["a"], None),
])
def test_schema_file_statements(fresh_old_mariadb, run_initialiser, schema, tables, failure):
    server = fresh_old_mariadb
    result = provision(run_initialiser, server, schema=schema)
    found = [t for (t,) in server.sql("SELECT TABLE_NAME FROM INFORMATION_SCHEMA.TABLES WHERE "
                                      "TABLE_SCHEMA = 'tarvex_sivra' ORDER BY TABLE_NAME")]
    assert found == tables
    if failure is None:
        assert (result.returncode, result.stderr) == (0, "")
        assert result.stdout.endswith(OLD_SERVER + "\n数据库表初始化成功!\n")
    else:
        assert result.returncode == 1
        assert result.fatal_message().startswith(failure)
        assert result.stdout.endswith(OLD_SERVER + "\n")


def test_missing_schema_file_on_an_old_server_ends_the_run_before_anything_is_dropped(
        fresh_old_mariadb, run_initialiser):
    server = fresh_old_mariadb
    server.sql("CREATE USER 'tarvex_sivra'@'%' IDENTIFIED BY 'kept';"
               "CREATE DATABASE tarvex_sivra; CREATE TABLE tarvex_sivra.t (id INT)")
    result = provision(run_initialiser, server, stdin="1\n")
    assert result.returncode == 1
    assert result.stdout == f"你的 MySQL 连接配置为: 127.0.0.1:{server.port}, 用户名(root), 密码(******)\n"
    assert result.fatal_message() == (
        "读取 SQL(./tarvex_sivra.sql) 文件失败:open ./tarvex_sivra.sql: No such file or directory")
    assert server.sql("SELECT 1", user="tarvex_sivra", password="kept") == [["1"]]
    assert server.sql("SHOW TABLES FROM tarvex_sivra") == [["t"]]


# A proxy may greet with a version of its own. The server's answer to
# VERSION(), asked once before anything is dropped, decides both whether the
# schema file must be there and whether it runs.
@pytest.mark.parametrize("greeted, answered", [
    (b"5.6.47", "8.0.36"),
    (b"8.0.36", "5.7.44-log"),
], ids=["old greeting before a new server", "new greeting before an old server"])
def test_version_answer_alone_decides_on_the_schema_file(fresh_mariadb, run_initialiser,
                                                         greeted, answered):
    server = fresh_mariadb
    server.sql("CREATE USER 'tarvex_sivra'@'%' IDENTIFIED BY 'kept';"
               "CREATE DATABASE tarvex_sivra; CREATE TABLE tarvex_sivra.t (id INT)")
    with version_relay(server.port, greeted, answered) as (port, texts):
        result = run_initialiser("-port", str(port), "-passwd", server.root_password,
                                 stdin="1\n")
    assert texts.count(b"SELECT VERSION();") == 1, texts
    if answered == "8.0.36":
        assert (result.returncode, result.stderr) == (0, ""), result.stderr
        assert result.stdout == run_lines(server, answered, ["%"], QUESTION, port=port)
        assert texts.index(b"SELECT VERSION();") < texts.index(
            b"SELECT host FROM mysql.user WHERE user = 'tarvex_sivra';")
        assert server.sql("SHOW TABLES FROM tarvex_sivra") == []
        return
    assert result.returncode == 1
    assert result.stdout == f"你的 MySQL 连接配置为: 127.0.0.1:{port}, 用户名(root), 密码(******)\n"
    assert result.fatal_message() == (
        "读取 SQL(./tarvex_sivra.sql) 文件失败:open ./tarvex_sivra.sql: No such file or directory")
    assert server.sql("SELECT 1", user="tarvex_sivra", password="kept") == [["1"]]
    assert server.sql("SHOW TABLES FROM tarvex_sivra") == [["t"]]


def test_closed_output_does_not_stop_the_run(fresh_mariadb, program_command, tmp_path):
    import subprocess
    server = fresh_mariadb
    command, env = program_command("01_Quarmet", "-port", str(server.port), "-passwd",
                                   server.root_password)
    reader, writer = os.pipe()
    os.close(reader)
    try:
        done = subprocess.run(command, stdout=writer, stderr=subprocess.PIPE, env=env,
                              stdin=subprocess.DEVNULL, cwd=tmp_path, timeout=60)
    finally:
        os.close(writer)
    assert (done.returncode, done.stderr) == (0, b"")
    assert server.sql("SELECT user FROM mysql.user WHERE user = 'tarvex_sivra'") == [["tarvex_sivra"]]
