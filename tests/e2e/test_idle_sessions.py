"""01_Quarmet waits for the operator's answer with a session in its pool; a
peer that ends idle connections meanwhile (a proxy, a load balancer, the
server's own wait_timeout) must cost nothing: the session is found closed
before the next statement goes out on it, and replaced."""

import shutil
import subprocess
import tempfile
import time
from contextlib import contextmanager
from pathlib import Path

import pytest

import servers
from conftest import reset
from programs import Run, reported
from secrets_guard import option_passwords
from fakes.idle_relay import idle_cutting_relay

QUESTION = "你是否要删除 并新建数据库(1 是, 0 否):"
SERVICE_PASSWORD = "idle-pause-pw"
# Seconds. A proxy's limit also ends a statement that keeps the server busy
# that long, so the proxies get room for a slow machine; the server counts
# only the time it waits for the next command.
IDLE_LIMIT = 2
SERVER_IDLE_LIMIT = 1
# Past every idle limit, with room for a busy machine.
PAUSE = 5


@contextmanager
def haproxy(upstream_port):
    """A real haproxy in TCP mode in front of the server, ending a connection
    whose server side has been quiet for IDLE_LIMIT seconds."""
    folder = Path(tempfile.mkdtemp(prefix="kit-haproxy-"))
    port = servers.free_port()
    (folder / "haproxy.cfg").write_text(f"""global
    maxconn 64
defaults
    mode tcp
    timeout connect 5s
    timeout client 1m
    timeout server {IDLE_LIMIT}s
listen mysql
    bind 127.0.0.1:{port}
    server db 127.0.0.1:{upstream_port}
""")
    proc = subprocess.Popen([shutil.which("haproxy") or "/usr/sbin/haproxy", "-db", "-f",
                             str(folder / "haproxy.cfg")],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                            start_new_session=True)
    try:
        servers.wait_for_port(port, proc, "haproxy")
        yield port
    finally:
        servers.stop(proc)
        shutil.rmtree(folder, ignore_errors=True)


@pytest.fixture(scope="module")
def impatient_mariadb():
    """A server that ends a session idle for IDLE_LIMIT seconds itself."""
    server = servers.MariaDB(extra_args=[f"--wait-timeout={SERVER_IDLE_LIMIT}"])
    yield server
    server.stop()


@pytest.fixture
def answer_after(program_command, tmp_path, secrets):
    """Runs 01_Quarmet and answers its question with 1 only once 'pause'
    seconds have passed since it was asked."""

    def run(args, pause, timeout=60):
        command, env = program_command("01_Quarmet", *args)
        secrets.add(*option_passwords(args))
        started = time.monotonic()
        with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
            proc = subprocess.Popen(command, stdin=subprocess.PIPE, stdout=out, stderr=err,
                                    cwd=tmp_path, env=env)
            try:
                while QUESTION.encode() not in (out.seek(0) or out.read()):
                    assert proc.poll() is None, "the run ended before its question"
                    assert time.monotonic() - started < timeout, "no question"
                    time.sleep(0.05)
                time.sleep(pause)
                proc.communicate(b"1\n", timeout=timeout)
            finally:
                if proc.poll() is None:
                    proc.kill()
                    proc.wait()
            out.seek(0)
            err.seek(0)
            run = reported(command, Run(proc.returncode, out.read().decode(), err.read().decode(),
                                        time.monotonic() - started))
        secrets.outputs += [run.stdout, run.stderr]
        return run

    return run


def existing_service(server):
    """The state the question guards: an old database and an old account."""
    reset(server)
    server.sql("CREATE DATABASE tarvex_sivra;"
               "CREATE TABLE tarvex_sivra.kept (id INT);"
               "CREATE USER 'tarvex_sivra'@'localhost' IDENTIFIED BY 'old-password'")


def assert_provisioned(server):
    """The account logs in with its new password and the database is new."""
    assert server.sql("SELECT host FROM mysql.user WHERE user = 'tarvex_sivra'") == [["%"]]
    assert server.sql("SELECT 1", user="tarvex_sivra", password=SERVICE_PASSWORD) == [["1"]]
    assert server.sql("SELECT TABLE_NAME FROM INFORMATION_SCHEMA.TABLES "
                      "WHERE TABLE_SCHEMA = 'tarvex_sivra'") == []
    assert server.sql("SHOW DATABASES LIKE 'tarvex_sivra'") == [["tarvex_sivra"]]


@contextmanager
def unrecorded(proxy):
    with proxy as port:
        yield port, None


@contextmanager
def direct(port):
    yield port, None


# Each yields the port to run against and the relay's record, if any.
PEERS = {
    "relay closing with FIN": lambda port: idle_cutting_relay(port, IDLE_LIMIT, "fin"),
    "relay resetting": lambda port: idle_cutting_relay(port, IDLE_LIMIT, "rst"),
    "relay speaking unasked": lambda port: idle_cutting_relay(port, IDLE_LIMIT, "notice"),
    "haproxy": lambda port: unrecorded(haproxy(port)),
    "server wait_timeout": direct,
}


@pytest.mark.parametrize("pause", [0, PAUSE], ids=["no pause", "pause past the idle limit"])
@pytest.mark.parametrize("peer", PEERS)
def test_run_survives_a_peer_ending_idle_sessions(request, answer_after, peer, pause):
    if peer == "server wait_timeout":
        server = request.getfixturevalue("impatient_mariadb")
    else:
        server = request.getfixturevalue("fresh_mariadb")
    existing_service(server)
    with PEERS[peer](server.port) as (port, record):
        result = answer_after(["-port", str(port), "-passwd", server.root_password,
                               "-userpasswd", SERVICE_PASSWORD], pause)
    assert (result.returncode, result.stderr) == (0, "")
    assert result.stdout.endswith(f"所有权限刷新成功...\nMySQL version: "
                                  f"{server.sql('SELECT VERSION()')[0][0]}\n")
    assert_provisioned(server)
    if record is not None and pause:
        assert record.idle_cuts >= 1, "the relay never found the session idle"
        # Every statement went out once, the one after the pause on a new
        # session: a statement sent again would follow itself.
        sent = record.statements
        assert all(a != b for a, b in zip(sent, sent[1:])), sent
        assert record.connections >= 2


def test_session_cut_during_a_statement_ends_the_run_without_resending(fresh_mariadb,
                                                                        answer_after):
    server = fresh_mariadb
    existing_service(server)
    with idle_cutting_relay(server.port, 30, cut_at="CREATE DATABASE") as (port, record):
        result = answer_after(["-port", str(port), "-passwd", server.root_password,
                               "-userpasswd", SERVICE_PASSWORD], 0)
    assert result.returncode == 1
    assert result.fatal_message().startswith("新建数据库(tarvex_sivra)失败: ")
    assert "数据库(tarvex_sivra)创建成功" not in result.stdout
    assert record.count("CREATE DATABASE") == 1, record.statements
