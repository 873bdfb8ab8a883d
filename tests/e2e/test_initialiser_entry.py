"""The initialiser's command line, connection settings and login."""

import re
import subprocess
import time
from pathlib import Path

import pytest

from fakes.peers import closed_port, silent_peer, tripwire

# Seconds: a refusal ends the run at once, a silent server after the 5-s
# connect time-out; the bounds leave room for a machine so busy that starting
# the program (under Wine above all) takes seconds, and tell a hang from it.
AT_ONCE = 15
AFTER_A_LIMIT = 25

MISSING_PASSWORD = ("必须提供MySQL root用户的密码; -help 命令查看帮助\n\t命令形式:\n"
                    "\tWindows: 01_Quarmet.exe -passwd=\"root密码\"\n"
                    "\t   Unix: ./01_Quarmet   -passwd=\"root密码\"")


def usage(program):
    return (f"Usage of {program}:\n"
            "  -host string\n    \tMySQL网络地址 (default \"127.0.0.1\")\n"
            "  -passwd string\n    \tMySQL 数据库 root 用户密码\n"
            "  -port int\n    \tMySQL端口 (default 3306)\n"
            "  -userpasswd string\n    \tMySQL 数据库 tarvex_sivra 用户密码 (default \"******\")\n")


def echo_line(host, port):
    return f"你的 MySQL 连接配置为: {host}:{port}, 用户名(root), 密码(******)\n"


@pytest.mark.parametrize("args", [[], ["-passwd="], ["run", "-passwd=x"], ["--", "-passwd=x"],
                                  ["-passwd", "x", "-passwd="], ["-userpasswd="]])
def test_missing_root_password_is_fatal(run_initialiser, args):
    result = run_initialiser(*args)
    assert result.returncode == 1
    assert result.stdout == ""
    assert result.fatal_message() == MISSING_PASSWORD


@pytest.mark.parametrize("args", [["-userpasswd="], ["-userpasswd", ""], ["-userpasswd=pw", "-userpasswd="]])
def test_empty_service_password_is_fatal_before_any_connection(run_initialiser, args):
    with tripwire() as (port, touched):
        result = run_initialiser("-port", str(port), "-passwd", "pw", *args)
        assert not touched()
    assert (result.returncode, result.stdout) == (1, "")
    assert result.fatal_message() == "MySQL tarvex_sivra用户的密码不能为空; -help 命令查看帮助"


@pytest.mark.parametrize("args", [["-help"], ["-h"], ["--help"], ["-h=no"], ["-passwd=x", "-help"]])
def test_help_prints_usage(run_initialiser, shown_name, args):
    result = run_initialiser(*args)
    assert (result.returncode, result.stdout) == (0, "")
    assert result.stderr == usage(shown_name("01_Quarmet"))


@pytest.mark.windows_only
@pytest.mark.parametrize("typed", ["01_Quarmet", "01_Quarmet.exe", ".\\01_Quarmet.exe"])
def test_usage_names_the_program_as_typed_in_a_windows_console(run_in_console, bin_dir, typed):
    helped = run_in_console(f"{typed} -help", cwd=bin_dir)
    assert (helped.returncode, helped.stdout, helped.stderr) == (0, "", usage(typed))
    faulty = run_in_console(f"{typed} -user=x", cwd=bin_dir)
    assert faulty.returncode == 2
    assert faulty.stderr == "flag provided but not defined: -user\n" + usage(typed)


@pytest.mark.parametrize("args, message", [
    (["-port", "abc"], 'invalid value "abc" for flag -port: parse error'),
    (["-port=99999999999999999999"], 'invalid value "99999999999999999999" for flag -port: value out of range'),
    (["-port=1__0"], 'invalid value "1__0" for flag -port: parse error'),
    (["-user=x"], "flag provided but not defined: -user"),
    (["-Host=x"], "flag provided but not defined: -Host"),
    (["---x"], "bad flag syntax: ---x"),
    (["-=x"], "bad flag syntax: -=x"),
    (["-passwd=x", "-port"], "flag needs an argument: -port"),
    (["---passwd=Canary9q7Z"], "bad flag syntax: ---passwd=******"),
    (["-port", "-passwd=Canary9q7Z"], 'invalid value "-passwd=******" for flag -port: parse error'),
])
def test_faulty_command_line(run_initialiser, shown_name, args, message):
    result = run_initialiser(*args)
    assert (result.returncode, result.stdout) == (2, "")
    assert result.stderr == message + "\n" + usage(shown_name("01_Quarmet"))


@pytest.mark.parametrize("literal, port", [("0x0CEA", 3306), ("010", 8), ("0b1_0", 2), ("+0o17", 15),
                                           ("-1", -1), ("70000", 70000)])
def test_port_literals_and_out_of_range_ports_fail_at_the_ping(run_initialiser, literal, port):
    result = run_initialiser("-host", "127.0.0.9", "-port", literal, "-passwd", "pw", timeout=20)
    assert result.stdout == echo_line("127.0.0.9", port)
    assert result.returncode == 1
    assert result.fatal_message().startswith("MySQL连接测试失败: ")


def test_right_password_logs_in(fresh_mariadb, run_initialiser):
    result = run_initialiser("-port", str(fresh_mariadb.port), "-passwd", fresh_mariadb.root_password)
    assert result.returncode == 0, result.stderr
    assert result.stdout.startswith(echo_line("127.0.0.1", fresh_mariadb.port))
    assert fresh_mariadb.root_password not in result.stdout + result.stderr


def test_wrong_password_shows_the_servers_refusal(mariadb, run_initialiser):
    result = run_initialiser("-port", str(mariadb.port), "-passwd", "not-the-password")
    assert result.returncode == 1
    assert result.stdout == echo_line("127.0.0.1", mariadb.port)
    message = result.fatal_message()
    assert message.startswith("MySQL连接测试失败: Error 1045 (28000): Access denied for user 'root'@")
    assert "not-the-password" not in message


def test_closed_port_fails_at_once(run_initialiser):
    with closed_port() as port:
        result = run_initialiser("-port", str(port), "-passwd", "pw")
    assert result.returncode == 1
    assert result.fatal_message() == f"MySQL连接测试失败: dial tcp 127.0.0.1:{port}: Connection refused"
    assert result.seconds < AT_ONCE


def test_silent_server_fails_within_the_connect_time_out(run_initialiser):
    with silent_peer() as port:
        result = run_initialiser("-port", str(port), "-passwd", "pw", timeout=30)
    assert result.returncode == 1
    assert result.fatal_message().startswith("MySQL连接测试失败: ")
    assert 4 < result.seconds < AFTER_A_LIMIT


def test_host_holding_an_at_sign_is_refused_at_the_open(run_initialiser):
    result = run_initialiser("-host", "a@b", "-passwd", "pw")
    assert result.returncode == 1
    assert result.stdout == echo_line("a@b", 3306)
    assert result.fatal_message() == "连接MySQL失败: default addr for network 'b:3306)' unknown"


@pytest.fixture(scope="module")
def ipv6_mariadb(server_passwords):
    import servers
    server = servers.MariaDB(extra_args=["--bind-address=127.0.0.1,::1"])
    server_passwords.add(server.root_password)
    yield server
    server.stop()


@pytest.mark.parametrize("host", ["::1", "[::1]"])
def test_ipv6_host_keeps_its_port_with_or_without_brackets(ipv6_mariadb, run_initialiser, host):
    from conftest import reset
    reset(ipv6_mariadb)
    result = run_initialiser("-host", host, "-port", str(ipv6_mariadb.port), "-passwd",
                             ipv6_mariadb.root_password)
    assert (result.returncode, result.stderr) == (0, "")
    assert result.stdout.startswith(echo_line(host, ipv6_mariadb.port))


def test_unbracketed_ipv6_host_dials_the_port_given(run_initialiser):
    with closed_port() as port:
        result = run_initialiser("-host", "::1", "-port", str(port), "-passwd", "pw")
    assert result.stdout == echo_line("::1", port)
    assert result.fatal_message() == f"MySQL连接测试失败: dial tcp [::1]:{port}: Connection refused"


@pytest.fixture
def special_root_password(fresh_mariadb):
    original = fresh_mariadb.root_password
    fresh_mariadb.set_root_password("p@ss:w/rd?(x) y")
    yield fresh_mariadb
    fresh_mariadb.set_root_password(original)


def test_root_password_with_separator_characters_logs_in(special_root_password, run_initialiser):
    server = special_root_password
    result = run_initialiser("-port", str(server.port), "-passwd", server.root_password)
    assert result.returncode == 0, result.stderr
    assert server.root_password not in result.stdout + result.stderr


@pytest.mark.linux_only("reads /proc/PID/cmdline; Windows has a test of its own")
@pytest.mark.native_only("/proc/PID/cmdline is the emulator's own command line, which the "
                        "program's overwriting of its arguments never reaches")
def test_process_listing_loses_the_passwords_once_read(bin_dir, tmp_path):
    with silent_peer() as port:
        args = [str(bin_dir / "01_Quarmet"), "-port", str(port), "-passwd", "Canary9q7Z",
                "-userpasswd=Canary8p6Y"]
        program = subprocess.Popen(args, cwd=tmp_path, stdout=subprocess.DEVNULL,
                                   stderr=subprocess.DEVNULL)
        try:
            cmdline = Path(f"/proc/{program.pid}/cmdline")
            deadline = time.monotonic() + 3
            # Until the exec, the listing shows the test's own interpreter.
            shown = cmdline.read_bytes()
            while (not shown.startswith(args[0].encode()) or b"Canary" in shown) \
                    and time.monotonic() < deadline:
                time.sleep(0.02)
                shown = cmdline.read_bytes()
            still_waiting = program.poll() is None
        finally:
            program.kill()
            program.wait()
    assert still_waiting
    assert shown.split(b"\0")[1:-1] == [b"-port", str(port).encode(), b"-passwd", b"xxxxxxxxxx",
                                        b"-userpasswd=xxxxxxxxxx"]


@pytest.mark.windows_only
def test_windows_process_list_loses_the_passwords_once_read(special_root_password, program_command,
                                                             helper_command, tmp_path):
    server = special_root_password
    server.sql("CREATE DATABASE tarvex_sivra")
    userpasswd = 'Can"ary\\8p6Y'
    command, env = program_command("01_Quarmet", "-port", str(server.port), "-passwd",
                                    server.root_password, f"-userpasswd={userpasswd}")
    out = tmp_path / "out"
    # The question about the existing database holds the run, with the
    # options long read, for as long as its answer does not come.
    with out.open("wb") as sink:
        program = subprocess.Popen(command, cwd=tmp_path, stdin=subprocess.PIPE, stdout=sink,
                                   stderr=subprocess.DEVNULL, env=env)
    try:
        deadline = time.monotonic() + 60
        while "你是否要删除" not in out.read_text(errors="replace"):
            assert program.poll() is None and time.monotonic() < deadline, out.read_text(errors="replace")
            time.sleep(0.1)
        reader, reader_env = helper_command("read_command_line", "01_Quarmet.exe")
        with (tmp_path / "listed").open("w+b") as listing:
            status = subprocess.run(reader, stdout=listing, env=reader_env, timeout=60).returncode
            listing.seek(0)
            lines = listing.read().decode().splitlines()
    finally:
        program.communicate(b"0\n", timeout=60)
    assert program.returncode == 1
    assert status == 0 and any(line.startswith("peb ") for line in lines), lines
    hidden_root = "x" * len(server.root_password)
    # Wine answers no query for the command line; Windows reads it from the
    # same process parameters.
    for kind, _, line in (line.partition(" ") for line in lines):
        assert kind in ("peb", "query", "query-unsupported"), lines
        if kind == "query-unsupported":
            continue
        assert f"-port {server.port} -passwd " in line, line
        assert server.root_password not in line and "8p6Y" not in line, line
        assert "-passwd " + hidden_root in line or f'-passwd "{hidden_root}"' in line, line
        assert re.search(r'-userpasswd=x+"?\s*$', line), line
