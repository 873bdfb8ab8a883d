"""Both programs' MySQL session against stand-in peers: the time limits of the
login and the ping, TLS that was asked for, and the texts an operator sees."""

import pytest

from fakes.peers import (accepts_login_then_drips, accepts_login_then_stalls, closed_port,
                         drips_greeting, greets_then_records, greets_then_refuses, mysql_peer,
                         never_greets, offers_tls_then_drips, switches_login_to, tripwire)

PASSWORD = "s3cret-Pw"
PROGRAMS = ["01_Quarmet", "02_Sollvane"]
# Seconds: a refusal ends a run at once; the bound leaves room for a machine
# so busy that starting a program (under Wine above all) takes seconds.
AT_ONCE = 15


@pytest.fixture
def run_against(run_initialiser, run_envcheck):
    """Runs one program against host:port with the root password; params go
    into 02_Sollvane's connect string only. Returns (run, fatal prefix)."""

    def run(program, port, params="", host="127.0.0.1"):
        if program == "01_Quarmet":
            result = run_initialiser("-host", host, "-port", str(port), "-passwd", PASSWORD, timeout=90)
            return result, "MySQL连接测试失败: "
        mysql = f"root:{PASSWORD}@tcp({host}:{port})/{params}"
        setting = {"mySqlConnectStr": mysql, "redisConfig": {"Host": "127.0.0.1", "Port": 1}}
        return run_envcheck(setting, timeout=90), "MySQL 连接测试失败: "

    return run


def fatal_text(result, prefix):
    assert result.returncode == 1
    message = result.fatal_message()
    assert message.startswith(prefix), message
    assert "\n" not in message
    return message[len(prefix):]


LOGIN_TIMED_OUT = "login to 127.0.0.1:{port}: timed out after 5 s"
PING_TIMED_OUT = "ping 127.0.0.1:{port}: timed out after 5 s"


def row(program, name, script, params, failure):
    return pytest.param(program, script, params, failure, id=f"{program}-{name}")


@pytest.mark.parametrize("program, script, params, failure", [
    *[row(program, "greeting-drips-2s", drips_greeting(2), "", LOGIN_TIMED_OUT) for program in PROGRAMS],
    *[row(program, "greeting-drips-4s", drips_greeting(4), "", LOGIN_TIMED_OUT) for program in PROGRAMS],
    *[row(program, "stalls-after-login", accepts_login_then_stalls, "", PING_TIMED_OUT)
      for program in PROGRAMS],
    *[row(program, "drips-after-login", accepts_login_then_drips(2), "", PING_TIMED_OUT)
      for program in PROGRAMS],
    # Setting the session up after the login shares the login's limit.
    row("02_Sollvane", "drips-set-names", accepts_login_then_drips(2), "?charset=utf8mb4",
        LOGIN_TIMED_OUT),
    row("02_Sollvane", "drips-packet-limit", accepts_login_then_drips(2), "?maxAllowedPacket=0",
        LOGIN_TIMED_OUT),
    # The connect string's own time-outs bound each read and write, not the whole.
    row("02_Sollvane", "greeting-drips-own-timeouts", drips_greeting(2),
        "?readTimeout=1h&writeTimeout=1h", LOGIN_TIMED_OUT),
    row("02_Sollvane", "stalls-own-timeouts", accepts_login_then_stalls,
        "?readTimeout=1h&writeTimeout=1h", PING_TIMED_OUT),
    # Waiting for a greeting that would say whether TLS is offered is bounded
    # too, and so is the TLS handshake.
    row("02_Sollvane", "greeting-drips-tls", drips_greeting(2), "?tls=skip-verify", LOGIN_TIMED_OUT),
    row("02_Sollvane", "tls-handshake-drips", offers_tls_then_drips(1), "?tls=skip-verify",
        LOGIN_TIMED_OUT),
])
def test_login_and_ping_each_end_within_5_s(run_against, program, script, params, failure):
    with mysql_peer(script) as (port, _):
        result, prefix = run_against(program, port, params)
    assert fatal_text(result, prefix) == failure.format(port=port)
    # Below two limits added up, with room for a slow start.
    assert 4.5 < result.seconds < 9.5


@pytest.mark.parametrize("params", [
    "?tls=skip-verify", "?tls=Skip-Verify", "?tls=true", "?tls=1",
    "?tls=skip-verify&allowCleartextPasswords=true&allowFallbackToPlaintext=false",
])
def test_demanded_tls_sends_nothing_to_a_peer_without_it(run_against, params):
    # The peer asks for the method that would carry the password in clear.
    with mysql_peer(greets_then_records(method=b"mysql_clear_password")) as (port, received):
        result, prefix = run_against("02_Sollvane", port, params)
    assert fatal_text(result, prefix) == "TLS requested but server does not support TLS"
    assert bytes(received) == b""
    assert result.seconds < AT_ONCE


# A Unix socket's connect completes at once, so the library never waits for
# it: its greeting, whether it has come before the library first reads or
# only later, is still read before the library answers it, and the login's
# limit still holds.
@pytest.mark.parametrize("script, params, failure", [
    (greets_then_records(method=b"mysql_clear_password"), "?tls=skip-verify",
     "TLS requested but server does not support TLS"),
    (greets_then_records(method=b"mysql_clear_password", delay=0.5), "?tls=true",
     "TLS requested but server does not support TLS"),
    (greets_then_refuses, "", "Error 1045 (28000): Access denied (stand-in)"),
    (never_greets, "?timeout=2s", "login to {path}: timed out after 5 s"),
], ids=["greeting-at-once", "greeting-later", "login-answered", "no-greeting"])
def test_unix_socket_login_is_followed_as_a_tcp_one(run_envcheck, windows, tmp_path, script,
                                                     params, failure):
    if windows:
        pytest.skip("the Windows programs refuse Unix sockets (test_envcheck)")
    path = tmp_path / "peer.sock"
    with mysql_peer(script, unix_path=path) as (_, received):
        mysql = f"root:{PASSWORD}@unix({path})/{params}"
        setting = {"mySqlConnectStr": mysql, "redisConfig": {"Host": "127.0.0.1", "Port": 1}}
        result = run_envcheck(setting, timeout=90)
    assert fatal_text(result, "MySQL 连接测试失败: ").startswith(failure.format(path=path))
    if "TLS" in failure:
        assert bytes(received) == b""
    if "timed out" not in failure:
        assert result.seconds < AT_ONCE
    if "timed out" in failure:
        assert 4.5 < result.seconds < 9.5


@pytest.mark.parametrize("params", ["?tls=skip-verify", "?tls=preferred"])
def test_offered_tls_is_asked_for_before_the_login(run_against, params):
    with mysql_peer(greets_then_records(tls=True)) as (port, received):
        result, prefix = run_against("02_Sollvane", port, params)
    assert fatal_text(result, prefix)  # the stand-in cannot speak TLS
    # The TLS request is a bare header of capabilities, then the TLS hello.
    assert len(received) > 36 and received[36] == 0x16
    assert b"root" not in bytes(received) and PASSWORD.encode() not in bytes(received)


@pytest.mark.parametrize("params", ["?tls=preferred", "?tls=skip-verify&allowFallbackToPlaintext=true"])
def test_tls_that_may_fall_back_logs_in_in_plaintext(run_against, params):
    with mysql_peer(greets_then_records()) as (port, received):
        result, prefix = run_against("02_Sollvane", port, params)
    assert fatal_text(result, prefix)  # the stand-in never answers the login
    assert b"root\x00" in bytes(received)
    assert PASSWORD.encode() not in bytes(received)


@pytest.mark.parametrize("program", PROGRAMS)
@pytest.mark.parametrize("method", [b"mysql_clear_password", b"dialog", b"mysql_old_password"])
@pytest.mark.parametrize("delay", [0.3, 0.0])
def test_refused_login_method_is_named_in_plain_text(run_against, program, method, delay):
    with mysql_peer(switches_login_to(method, delay)) as (port, received):
        result, prefix = run_against(program, port)
    # Named from the switch request itself, also when it is already there
    # as the client reads on.
    named = f"Authentication plugin '{method.decode()}' is not allowed by the connect string"
    assert fatal_text(result, prefix) == named
    assert result.stderr[:-1].isprintable()
    assert PASSWORD.encode() not in bytes(received)


def test_server_text_with_a_line_break_stays_on_the_fatal_line(mariadb, run_envcheck):
    # The session setting's value comes back inside the server's refusal.
    mysql = f"root:{mariadb.root_password}@tcp(127.0.0.1:{mariadb.port})/?sql_mode=%27a%0Ab%27"
    result = run_envcheck({"mySqlConnectStr": mysql, "redisConfig": {"Host": "127.0.0.1", "Port": 1}})
    text = fatal_text(result, "MySQL 连接测试失败: ")
    assert text.startswith("Error 1231 (42000): ") and "'a\\x0ab'" in text
    assert result.stderr[:-1].isprintable()


# A session that asks for TLS connects through other library calls on Windows.
@pytest.mark.parametrize("program, params", [
    *[(program, "") for program in PROGRAMS],
    ("02_Sollvane", "?tls=skip-verify"),
    ("02_Sollvane", "?tls=preferred"),
])
def test_refused_connection_names_the_address_and_the_reason(run_against, program, params):
    with closed_port() as port:
        result, prefix = run_against(program, port, params)
    assert fatal_text(result, prefix) == f"dial tcp 127.0.0.1:{port}: Connection refused"
    assert result.seconds < AT_ONCE


@pytest.mark.parametrize("program", PROGRAMS)
def test_unknown_host_names_the_lookup(run_against, program):
    result, prefix = run_against(program, 3306, host="no-such-host.invalid")
    assert fatal_text(result, prefix).startswith(
        "dial tcp no-such-host.invalid:3306: lookup no-such-host.invalid: ")
    assert result.seconds < AT_ONCE


@pytest.mark.parametrize("mysql, reason", [
    ("root:pw\0WRONG@tcp(127.0.0.1:{port})/db", "the password holds a NUL character"),
    ("root:pw@tcp(127.0.0.1\0.example.invalid:{port})/db", "the network address holds a NUL character"),
    ("root:pw@tcp(127.0.0.1:{port})/db\0x?charset=utf8mb4", "the database name holds a NUL character"),
    ("root:pw@tcp(127.0.0.1:{port})/db%00x?charset=utf8mb4", "the database name holds a NUL character"),
])
def test_nul_in_a_connect_string_field_is_refused_before_any_contact(run_envcheck, mysql, reason):
    with tripwire() as (port, touched):
        result = run_envcheck({"mySqlConnectStr": mysql.format(port=port),
                               "redisConfig": {"Host": "127.0.0.1", "Port": port}})
        assert not touched()
    assert (result.returncode, result.stdout) == (1, "")
    message = result.fatal_message()
    assert message.startswith("连接 MySQL(") and message.endswith(" 失败: invalid DSN: " + reason)
    assert "WRONG" not in message
