"""The environment check against real MariaDB and Redis servers."""

import pytest

from fakes.peers import answering_peer, closed_port, flooding_peer, silent_peer, tripwire
from programs import MYSQL_OK

ALL_OK = MYSQL_OK + "02-Redis 连接成功!!!\n检测 tarvex_service TQ-Web-API 服务运行时环境成功!!!\n"
LOAD_FAILED = "加载 assets/setting.json 配置文件失败: "

# Seconds. A refusal, or a reply over the limit, ends a run at once, and its
# message says which of them it was; a time-out's run takes its 5 s. The
# bounds beyond that leave room for a machine so busy that starting a
# program (under Wine above all) and the MySQL check before a Redis one take
# seconds: they tell a hang, or a limit that never fires, from a slow start.
AT_ONCE = 15
AFTER_A_LIMIT = 25


@pytest.fixture(scope="module")
def service_account(mariadb):
    """The service account and database, as the initialiser leaves them."""
    mariadb.sql("DROP USER IF EXISTS 'checker'@'%'; CREATE DATABASE IF NOT EXISTS checked;"
                "CREATE USER 'checker'@'%' IDENTIFIED BY 'ch:e@ck pw';"
                "GRANT ALL PRIVILEGES ON checked.* TO 'checker'@'%'")
    yield mariadb
    mariadb.sql("DROP USER IF EXISTS 'checker'@'%'; DROP DATABASE IF EXISTS checked")


def connect_str(server, suffix="?charset=utf8mb4&parseTime=true", password="ch:e@ck pw"):
    return f"checker:{password}@tcp(127.0.0.1:{server.port})/checked{suffix}"


def setting(mysql, redis_port, password="", db=0, host="127.0.0.1"):
    return {"mySqlConnectStr": mysql,
            "redisConfig": {"Host": host, "Port": redis_port, "Db": db, "Pass": password}}


@pytest.fixture
def good(service_account, redis_server):
    def make(**changes):
        values = dict(mysql=connect_str(service_account), redis_port=redis_server.port,
                      password=redis_server.password)
        values.update(changes)
        return setting(**values)
    return make


@pytest.mark.parametrize("suffix", ["?charset=utf8mb4&parseTime=true", "", "?", "?timeout=1h"])
def test_working_settings_pass(good, service_account, run_envcheck, suffix):
    result = run_envcheck(good(mysql=connect_str(service_account, suffix)), "ignored", "-x")
    assert (result.returncode, result.stderr) == (0, "")
    assert result.stdout == ALL_OK


@pytest.mark.parametrize("text, port", [
    ('{"MYSQLCONNECTSTR": "%s", "REDISCONFIG": {"host": "127.0.0.1", "port": %d, "pass": "%s"}}', None),
    ('{"mySqlConnectStr": "%s", "extra": [1, {"a": null}], "redisConfig": {"Host": "127.0.0.1", '
     '"Port": 1, "Pass": "%s", "Other": true}, "redisConfig": {"Port": %d}}', "late"),
])
def test_settings_keys_by_case_and_duplicates(service_account, redis_server, run_envcheck, text, port):
    mysql = connect_str(service_account).replace('"', '\\"')
    if port == "late":
        document = text % (mysql, redis_server.password, redis_server.port)
    else:
        document = text % (mysql, redis_server.port, redis_server.password)
    result = run_envcheck(document)
    assert (result.returncode, result.stdout) == (0, ALL_OK), result.stderr


@pytest.mark.parametrize("document", [
    None, "", "  \n", '\ufeff{"mySqlConnectStr": "CONN"}', '{"mySqlConnectStr": "CONN",}', "[]",
    '//x\n{"mySqlConnectStr": "CONN"}', '{"mySqlConnectStr": "CONN", "redisConfig": {"Port": "6379"}}',
    '{"mySqlConnectStr": "CONN", "redisConfig": {"Port": 6379.0}}',
    '{"mySqlConnectStr": "CONN", "redisConfig": {"Port": 1e3}}',
    '{"mySqlConnectStr": "CONN", "redisConfig": {"Db": 9223372036854775808}}',
    '{"mySqlConnectStr": "CONN", "redisConfig": {"Host": 5}}', '{"mySqlConnectStr": "CONN", "redisConfig": []}',
    '{"mySqlConnectStr": "CONN"} {}', "{'mySqlConnectStr': 'CONN'}",
])
def test_unloadable_settings_end_the_run_before_any_connection(run_envcheck, document):
    with tripwire() as (port, touched):
        if document is not None:
            document = document.replace("CONN", f"u:p@tcp(127.0.0.1:{port})/")
        result = run_envcheck(document)
        assert not touched()
    assert (result.returncode, result.stdout) == (1, "")
    assert result.fatal_message().startswith(LOAD_FAILED)


@pytest.mark.parametrize("document", ["null", "{}", '{"redisConfig": null, "mySqlConnectStr": null}'])
def test_empty_settings_load_and_fail_at_the_mysql_check(run_envcheck, document):
    result = run_envcheck(document)
    assert (result.returncode, result.stdout) == (1, "")
    assert result.fatal_message() == ("连接 MySQL(?timeout=5s) 失败: invalid DSN: "
                                      "missing the slash separating the database name")


@pytest.mark.parametrize("mysql, shown, reason", [
    ("u:secret@tcp(h:1)", "u:******@tcp(h:1)?timeout=5s",
     "invalid DSN: missing the slash separating the database name"),
    ("u:secret@tcp(h:1/db", "u:******@tcp(h:1/db?timeout=5s",
     "invalid DSN: network address not terminated (missing closing brace)"),
    ("u:secret@tcp(h:1)/db?parseTime=yes", "u:******@tcp(h:1)/db?parseTime=yes&timeout=5s",
     "invalid bool value: yes"),
    ("u:secret@tcp(h:1)/db?compress=1", "u:******@tcp(h:1)/db?compress=1&timeout=5s",
     "compression not implemented yet"),
    ("u:@tcp(h:1)/db?compress=1", "u:******@tcp(h:1)/db?compress=1&timeout=5s",
     "compression not implemented yet"),
    ("u:se:c@r@et@tcp(h:1)/db?compress=1", "u:******@tcp(h:1)/db?compress=1&timeout=5s",
     "compression not implemented yet"),
    ("u@tcp(h:1)/db?compress=1", "u@tcp(h:1)/db?compress=1&timeout=5s",
     "compression not implemented yet"),
    # A "/" in the password of a string without a database part.
    ("root:Canary/9q7Z!@tcp(127.0.0.1:1)", "root:******@tcp(127.0.0.1:1)?timeout=5s",
     "default addr for network 'root:******' unknown"),
    ("root:Canary/9q7Z%!@tcp(127.0.0.1:1)", "root:******@tcp(127.0.0.1:1)?timeout=5s",
     'invalid dbname "******@tcp(127.0.0.1:1)": invalid URL escape "******@"'),
    ("root:Canary/?parseTime=9q7Z@tcp(127.0.0.1:1)", "root:******@tcp(127.0.0.1:1)&timeout=5s",
     "invalid bool value: ******@tcp(127.0.0.1:1)"),
])
def test_refused_connect_string_is_shown_masked(run_envcheck, mysql, shown, reason):
    result = run_envcheck(setting(mysql, 1))
    assert (result.returncode, result.stdout) == (1, "")
    assert result.fatal_message() == f"连接 MySQL({shown}) 失败: {reason}"
    for secret in ("secret", "se:c@r@et", "Canary", "9q7Z"):
        assert secret not in result.stderr


def test_wrong_mysql_password_shows_the_servers_refusal(good, service_account, run_envcheck):
    result = run_envcheck(good(mysql=connect_str(service_account, password="wrong")))
    assert (result.returncode, result.stdout) == (1, "")
    assert result.fatal_message().startswith(
        "MySQL 连接测试失败: Error 1045 (28000): Access denied for user 'checker'@")


# The server names the database it refused as it was asked for; a
# bidirectional or invisible control in it would reorder or hide the line.
@pytest.mark.parametrize("control, escaped", [("\u202e", "\\u202e"), ("\u2066", "\\u2066"),
                                              ("\u200b", "\\u200b"), ("\ufeff", "\\ufeff")])
def test_server_error_text_shows_controls_escaped(good, service_account, run_envcheck, control,
                                                  escaped):
    server = service_account
    mysql = f"checker:ch:e@ck pw@tcp(127.0.0.1:{server.port})/abc{control}fed"
    result = run_envcheck(good(mysql=mysql))
    assert (result.returncode, result.stdout) == (1, "")
    assert result.fatal_message().startswith("MySQL 连接测试失败: Error 1044 (42000): Access denied ")
    assert result.fatal_message().endswith(f" to database 'abc{escaped}fed'")
    assert control not in result.stderr


# The settings keep a "\u0000" inside the connect string; cut short at it, the
# password would be the right one and the check would pass.
def test_nul_in_the_connect_string_password_is_no_success(good, service_account, run_envcheck):
    result = run_envcheck(good(mysql=connect_str(service_account, password="ch:e@ck pw\0WRONG")))
    assert (result.returncode, result.stdout) == (1, "")
    assert "WRONG" not in result.fatal_message()


def test_mysql_closed_port_fails_at_once(good, run_envcheck):
    with closed_port() as port:
        result = run_envcheck(good(mysql=f"u:p@tcp(127.0.0.1:{port})/db"))
    assert (result.returncode, result.stdout) == (1, "")
    assert result.fatal_message().startswith("MySQL 连接测试失败: dial tcp ")
    assert result.fatal_message().endswith(": Connection refused")
    assert result.seconds < AT_ONCE


@pytest.mark.parametrize("suffix", ["?readTimeout=1h", ""])
def test_silent_mysql_server_fails_within_about_5_s(good, run_envcheck, suffix):
    with silent_peer() as port:
        result = run_envcheck(good(mysql=f"u:p@tcp(127.0.0.1:{port})/db{suffix}"), timeout=30)
    assert (result.returncode, result.stdout) == (1, "")
    assert result.fatal_message().startswith("MySQL 连接测试失败: ")
    assert 4 < result.seconds < AFTER_A_LIMIT


def redis_failure(result, port, host="127.0.0.1", db=0):
    assert result.returncode == 1
    assert result.stdout == MYSQL_OK
    prefix = f"连接 Redis(redis://:******@{host}:{port}/{db}) 失败: "
    message = result.fatal_message()
    assert message.startswith(prefix), message
    return message[len(prefix):]


def test_wrong_redis_password_passes_the_servers_text(good, redis_server, run_envcheck):
    result = run_envcheck(good(password="wrong pw"))
    assert redis_failure(result, redis_server.port).startswith("WRONGPASS")
    assert "wrong pw" not in result.stderr


def test_redis_without_password_fails_at_auth(good, redis_without_password, run_envcheck):
    result = run_envcheck(good(redis_port=redis_without_password.port, password=""))
    assert redis_failure(result, redis_without_password.port).startswith(
        "ERR AUTH <password> called without any password configured")


@pytest.mark.parametrize("db", [99, -1])
def test_missing_redis_database_fails_at_select(good, redis_server, run_envcheck, db):
    result = run_envcheck(good(db=db))
    assert redis_failure(result, redis_server.port, db=db) == "ERR DB index is out of range"
    assert redis_server.password not in result.stderr


def test_redis_closed_port(good, run_envcheck):
    with closed_port() as port:
        result = run_envcheck(good(redis_port=port))
    assert "refused" in redis_failure(result, port).lower()
    assert result.seconds < AT_ONCE


def test_silent_redis_peer_times_out(good, run_envcheck):
    with silent_peer() as port:
        result = run_envcheck(good(redis_port=port), timeout=30)
    assert "timed out" in redis_failure(result, port)
    assert 4 < result.seconds < AFTER_A_LIMIT


def test_redis_peer_speaking_no_resp_is_a_protocol_failure(good, run_envcheck):
    with answering_peer(b"hello\r\n") as port:
        result = run_envcheck(good(redis_port=port))
    assert "protocol" in redis_failure(result, port).lower()


@pytest.mark.parametrize("head, reason", [
    (b"$9223372036854775806\r\n", "protocol error: bulk length 9223372036854775806 over the limit of 1048576 bytes"),
    (b"+", "protocol error: reply longer than 1048576 bytes"),
])
def test_redis_reply_beyond_the_limit_ends_the_check(good, run_envcheck, head, reason):
    with flooding_peer(head) as (port, sent):
        result = run_envcheck(good(redis_port=port), timeout=30)
        assert redis_failure(result, port) == reason
    assert result.seconds < AT_ONCE
    if head == b"+":
        assert sent() > 1048576


def test_hostile_redis_error_reaches_the_terminal_escaped(good, run_envcheck):
    reply = "-WRONGPASS invalid password \x1b[2J\x1b]0;owned\x07 \u202e\u2066\u200b\ufeff!\r\n"
    with answering_peer(reply.encode()) as port:
        result = run_envcheck(good(redis_port=port, password="pw"))
    assert redis_failure(result, port) == (
        "WRONGPASS invalid password \\x1b[2J\\x1b]0;owned\\x07 \\u202e\\u2066\\u200b\\ufeff!")
    assert not any(c in result.stderr for c in "\x1b\x07\u202e\u2066\u200b\ufeff")


@pytest.mark.parametrize("host, password", [("127.0.0.1\0.example.invalid", "pw"),
                                            ("127.0.0.1", "redis pw\0WRONG")])
def test_nul_in_redis_host_or_password_is_refused_before_dialling(good, run_envcheck, host,
                                                                  password):
    with tripwire() as (port, touched):
        result = run_envcheck(good(host=host, redis_port=port, password=password))
        assert not touched()
    field = "Host" if "\0" in host else "Pass"
    assert redis_failure(result, port, host=host.replace("\0", "\\x00")) == \
        f"redisConfig.{field} holds a NUL character; nothing was contacted"
    assert "WRONG" not in result.stderr


def test_unbracketed_ipv6_host_is_refused_and_bracketed_one_dialled(good, run_envcheck):
    with closed_port() as port:
        refused = redis_failure(run_envcheck(good(host="::1", redis_port=port)), port, host="::1")
        dialled = redis_failure(run_envcheck(good(host="[::1]", redis_port=port)), port, host="[::1]")
    assert "too many colons" in refused
    assert "refused" in dialled.lower()


def test_redis_over_ipv6(good, run_envcheck):
    import servers
    server = servers.Redis(password="six", ipv6=True)
    try:
        result = run_envcheck(good(host="[::1]", redis_port=server.port, password="six"))
    finally:
        server.stop()
    assert (result.returncode, result.stdout) == (0, ALL_OK), result.stderr


@pytest.mark.parametrize("params, failure", [
    ("?tls=preferred", None),
    ("?charset=bogus,utf8mb4&collation=utf8mb4_bin", None),
    ("?sql_mode=%27ANSI%27&collation=utf8mb4_unicode_ci", None),
    ("?maxAllowedPacket=0&multiStatements=true&clientFoundRows=true", None),
    ("?tls=skip-verify&allowFallbackToPlaintext=true", None),
    ("?tls=true", "TLS requested but server does not support TLS"),
    ("?tls=skip-verify", "TLS requested but server does not support TLS"),
    ("?tls=Skip-Verify&allowCleartextPasswords=true", "TLS requested but server does not support TLS"),
    ("?collation=nope", 'unknown collation: "nope"'),
    ("?no_such_variable=1", "Error 1193 (HY000): Unknown system variable 'no_such_variable'"),
    ("?allowNativePasswords=false", "Authentication plugin 'mysql_native_password'"),
])
def test_connect_string_parameters_reach_the_session(good, service_account, run_envcheck, params,
                                                      failure):
    result = run_envcheck(good(mysql=connect_str(service_account, params)))
    if failure is None:
        assert (result.returncode, result.stdout) == (0, ALL_OK), result.stderr
    else:
        assert (result.returncode, result.stdout) == (1, "")
        assert result.fatal_message().startswith("MySQL 连接测试失败: " + failure)


def test_connect_string_naming_a_missing_database(good, service_account, run_envcheck):
    result = run_envcheck(good(mysql=connect_str(service_account, "").replace("/checked", "/nodb")))
    assert result.fatal_message() == "MySQL 连接测试失败: Error 1044 (42000): Access denied for user 'checker'@'%' to database 'nodb'"


@pytest.fixture(scope="module")
def tls_mariadb(tmp_path_factory):
    """A server that takes only TLS (or its local socket), on IPv4 and IPv6."""
    import servers
    tls = servers.self_signed_certificate(str(tmp_path_factory.mktemp("tls")))
    server = servers.MariaDB(extra_args=[f"--ssl-key={tls.key}", f"--ssl-cert={tls.cert}",
                                         "--require-secure-transport=ON",
                                         "--bind-address=127.0.0.1,::1"])
    yield server
    server.stop()


@pytest.mark.parametrize("address, params, failure", [
    ("tcp(127.0.0.1:{port})", "?tls=skip-verify", None),
    ("tcp(127.0.0.1:{port})", "?tls=SKIP-VERIFY", None),
    ("tcp(127.0.0.1:{port})", "?tls=preferred", None),
    ("tcp(127.0.0.1:{port})", "?tls=skip-verify&charset=utf8mb4&sql_mode=%27ANSI%27&maxAllowedPacket=0",
     None),
    ("tcp([::1]:{port})", "?tls=skip-verify", None),
    ("unix({socket})", "", None),
    ("tcp(127.0.0.1:{port})", "?tls=true", "TLS/SSL error: self-signed certificate"),
    ("tcp(127.0.0.1:{port})", "?tls=false", "Error "),
])
def test_tls_choices(good, tls_mariadb, run_envcheck, windows, address, params, failure):
    where = address.format(port=tls_mariadb.port, socket=tls_mariadb.socket)
    if windows and address.startswith("unix("):
        failure = (f"dial unix {tls_mariadb.socket}: Unix sockets are not supported on Windows, "
                   "use tcp(host:port)")
    if windows and params == "?tls=true":
        # Schannel's wording; the reason after it comes in the system's language.
        failure = "TLS/SSL error: Server certificate validation failed."
    result = run_envcheck(good(mysql=f"root:{tls_mariadb.root_password}@{where}/{params}"))
    if failure is None:
        assert (result.returncode, result.stdout) == (0, ALL_OK), result.stderr
    else:
        assert (result.returncode, result.stdout) == (1, "")
        assert result.fatal_message().startswith("MySQL 连接测试失败: " + failure)


def aborted_clients(server):
    return int(server.sql("SHOW GLOBAL STATUS LIKE 'Aborted_clients'")[0][1])


def test_mysql_session_says_goodbye_before_the_redis_check(good, service_account, run_envcheck):
    before = aborted_clients(service_account)
    with closed_port() as port:
        result = run_envcheck(good(redis_port=port))
    assert result.stdout == MYSQL_OK
    assert aborted_clients(service_account) == before
