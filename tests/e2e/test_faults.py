"""Stand-in peers that misbehave in every way a network peer can: each run
ends with exit 1, one timestamped fatal line and no success line, within the
programs' 5-s limits (asserted with a wide margin)."""

import ssl
import subprocess

import pytest

import servers
from fakes import peers
from programs import MYSQL_OK

# Seconds: the 5-s limits plus room for a machine so busy that starting a
# program (under Wine above all), and the MySQL check before a Redis one,
# take seconds. Which limit ran out is told by the fatal line; how close the
# runs keep to 5 s, by the session rows of test_mysql_session.py.
TIME_BOUND = 15
GIVE_UP = 40    # a run still going by then has hung

HTTP_ANSWER = b"HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n"

MYSQL_PEERS = {
    "silent": peers.silent_peer,
    "closes at once": lambda: peers.scripted_peer(peers.close_at_once),
    "garbage": lambda: peers.scripted_peer(peers.say_then_hold(HTTP_ANSWER)),
    "drips the greeting": lambda: peers.scripted_peer(peers.drip(b"\xe8\x03\x00\x00")),
    "login then stall": lambda: peers.scripted_peer(peers.mysql_login_then_stall),
    "huge greeting": lambda: peers.scripted_peer(peers.stream(b"\xff\xff\xff\x00")),
}

REDIS_PEERS = {
    "silent": peers.silent_peer,
    "closes at once": lambda: peers.scripted_peer(peers.close_at_once),
    "garbage": lambda: peers.scripted_peer(peers.say_then_hold(HTTP_ANSWER)),
    "drips a reply": lambda: peers.scripted_peer(peers.drip(b"+")),
    "login then stall": lambda: peers.scripted_peer(peers.redis_login_then_stall),
    "huge bulk": lambda: peers.scripted_peer(peers.stream(b"$9223372036854775806\r\n")),
}

# TLS sessions, which only 02_Sollvane's connect string can ask for: the
# stand-in completes the TLS handshake for real, up to where it stalls.
# The fatal line names the limit that ran out, not a connection lost on the
# way.
TLS_STALLS = {
    "in the handshake": ("handshake", "?tls=skip-verify", "login to"),
    "after the login packet": ("login", "?tls=skip-verify", "login to"),
    "at the ping": ("ping", "?tls=skip-verify", "ping"),
    "setting the session up": ("ping", "?tls=preferred&charset=utf8mb4", "login to"),
}


def rows():
    for program in ("01_Quarmet", "02_Sollvane"):
        for fault in MYSQL_PEERS:
            yield "MySQL", program, fault
    for fault in REDIS_PEERS:
        yield "Redis", "02_Sollvane", fault


def row_param(server, program, fault):
    return pytest.param(server, program, fault, id=f"{server}-{program}-{fault}")


@pytest.mark.parametrize("server, program, fault", [row_param(*row) for row in rows()])
def test_misbehaving_peer_ends_the_run_in_time(request, run_initialiser, run_envcheck, server,
                                               program, fault):
    make_peer = (MYSQL_PEERS if server == "MySQL" else REDIS_PEERS)[fault]
    with make_peer() as port:
        try:
            if program == "01_Quarmet":
                result = run_initialiser("-port", str(port), "-passwd", "Fault-root-pw",
                                         timeout=GIVE_UP)
                success = f"你的 MySQL 连接配置为: 127.0.0.1:{port}, 用户名(root), 密码(******)\n"
            elif server == "MySQL":
                result = run_envcheck(setting(f"checker:Fault-mysql-pw@tcp(127.0.0.1:{port})/db",
                                              redis_port=1), timeout=GIVE_UP)
                success = ""
            else:
                mariadb = request.getfixturevalue("mariadb")
                mysql = f"root:{mariadb.root_password}@tcp(127.0.0.1:{mariadb.port})/"
                result = run_envcheck(setting(mysql, redis_port=port), timeout=GIVE_UP)
                success = MYSQL_OK
        except subprocess.TimeoutExpired:
            pytest.fail(f"still running after {GIVE_UP} s")
    assert_fatal_in_time(result, success)


@pytest.fixture(scope="module")
def tls_context(tmp_path_factory):
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(*servers.self_signed_certificate(str(tmp_path_factory.mktemp("tls"))))
    return context


@pytest.mark.parametrize("stage, params, phase", TLS_STALLS.values(), ids=list(TLS_STALLS))
def test_stalled_tls_session_ends_the_run_in_time(tls_context, run_envcheck, stage, params, phase):
    with peers.scripted_peer(peers.mysql_tls_then_stall(tls_context, stage)) as port:
        try:
            result = run_envcheck(setting(f"checker:Fault-mysql-pw@tcp(127.0.0.1:{port})/db{params}",
                                          redis_port=1), timeout=GIVE_UP)
        except subprocess.TimeoutExpired:
            pytest.fail(f"still running after {GIVE_UP} s")
    assert_fatal_in_time(result, "")
    assert result.fatal_message() == f"MySQL 连接测试失败: {phase} 127.0.0.1:{port}: timed out after 5 s"


def assert_fatal_in_time(result, success):
    assert result.returncode == 1, result.stderr
    assert result.stdout == success  # the echo line or the MySQL line only
    result.fatal_message()
    assert result.stderr.count("\n") == 1, result.stderr
    assert result.seconds < TIME_BOUND


def setting(mysql, redis_port):
    return {"mySqlConnectStr": mysql,
            "redisConfig": {"Host": "127.0.0.1", "Port": redis_port, "Db": 0, "Pass": "Fault-redis-pw"}}
