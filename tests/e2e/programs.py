"""Runs the built programs, directly, through a runner (--runner: an
emulator such as qemu-aarch64) or (under --windows) through Wine, and
records what each run did."""

import json
import os
import re
import shlex
import subprocess
import tempfile
import time
from dataclasses import dataclass
from pathlib import Path

import pytest

from secrets_guard import option_passwords, setting_passwords

ROOT = Path(__file__).resolve().parents[2]
TIMESTAMP = r"\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} "
# 02_Sollvane's line for a MySQL check that passed.
MYSQL_OK = "01-MySQL 连接成功!!!\n"


def pytest_addoption(parser):
    parser.addoption("--bin-dir", default=str(ROOT / "build"), help="where the built programs are")
    parser.addoption("--windows", action="store_true",
                     help="the programs are Windows .exe files, run through Wine")
    parser.addoption("--helper-dir", default=None,
                     help="where the Windows build's test helpers are (read_command_line.exe)")
    parser.addoption("--runner", default="",
                     help="a command line that every program is started through, its path and "
                          "arguments after it: the programs of another architecture run under "
                          "an emulator (--runner qemu-aarch64)")


# Set from --windows and --runner before any test runs; run_program reads them.
WINDOWS = False
RUNNER = []


def pytest_configure(config):
    global WINDOWS, RUNNER
    WINDOWS = config.getoption("--windows")
    RUNNER = shlex.split(config.getoption("--runner"))
    config.addinivalue_line("markers", "linux_only(reason): the test's expectation holds on "
                                       "Linux only; skipped with the reason under --windows")
    config.addinivalue_line("markers", "windows_only: runs only under --windows")
    config.addinivalue_line("markers", "native_only(reason): the test looks at the program's "
                                       "own process, which a runner stands in for; skipped "
                                       "with the reason under --runner")


def pytest_collection_modifyitems(config, items):
    for item in items:
        linux_only = item.get_closest_marker("linux_only")
        if WINDOWS and linux_only:
            item.add_marker(pytest.mark.skip(reason="Linux only: " + linux_only.args[0]))
        native_only = item.get_closest_marker("native_only")
        if RUNNER and native_only:
            item.add_marker(pytest.mark.skip(reason="not under a runner: " + native_only.args[0]))
        if not WINDOWS and item.get_closest_marker("windows_only"):
            item.add_marker(pytest.mark.skip(reason="needs --windows"))


def wine_env():
    # Wine turns the Unix arguments into the Windows command line through the
    # locale's character set: under "C" a non-ASCII password would be mangled
    # before the program ever saw it.
    return dict(os.environ, WINEDEBUG="-all", LC_ALL="C.UTF-8")


def run_windows_program(command, stdin, cwd, timeout):
    run = run_windows_program_once(command, stdin, cwd, timeout)
    # On a busy machine Wine now and then gives up on a program before it
    # runs: status 1 within milliseconds and not a byte of output (seen once
    # in a few thousand runs). The kit's programs never end with status 1
    # without their fatal line, so that outcome is Wine's, and the program
    # gets another start; a fault of the program's own would repeat.
    for _ in range(2):
        if (run.returncode, run.stdout, run.stderr) != (1, "", ""):
            break
        print("Wine did not start the program; starting it again")
        run = run_windows_program_once(command, stdin, cwd, timeout)
    return run


def run_windows_program_once(command, stdin, cwd, timeout):
    # Output goes through files: a Wine service started on the way could hold
    # a pipe open long after the program itself has ended.
    started = time.monotonic()
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
        done = subprocess.run(["wine", *command], input=(stdin or "").encode(), cwd=cwd,
                              stdout=out, stderr=err, env=wine_env(), timeout=timeout)
        out.seek(0)
        err.seek(0)
        return reported(command, Run(done.returncode, out.read().decode(), err.read().decode(),
                                     time.monotonic() - started))


def reported(command, run):
    """Says what the run did on the test's captured output, which pytest
    shows for a failing test only: the log of a failed test run then holds
    every program run behind the failure."""
    print(f"$ {' '.join(str(word) for word in command)}\n"
          f"exit status {run.returncode} after {run.seconds:.2f} s\n"
          f"stdout: {run.stdout!r}\nstderr: {run.stderr!r}")
    return run


def program_path(path):
    """The program file for the platform: NAME.exe under --windows."""
    return Path(f"{path}.exe") if WINDOWS else Path(path)


def shown_program_name(path):
    """The name the usage line shows for a program started by its full path:
    Wine hands the program its Windows form, Z: and backslashes."""
    if WINDOWS:
        return "Z:" + str(program_path(path)).replace("/", "\\")
    return str(path)


@dataclass
class Run:
    returncode: int
    stdout: str
    stderr: str
    seconds: float

    def fatal_message(self):
        """The fatal line's message, checked for its date-and-time prefix."""
        assert re.match(TIMESTAMP, self.stderr), self.stderr
        assert self.stderr.endswith("\n")
        return self.stderr[20:-1]


def environment(changes):
    merged = {**os.environ, **changes}
    return {name: value for name, value in merged.items() if value is not None}


def run_program(path, args=(), stdin=None, cwd=None, timeout=60, env=None):
    """env: variables to set for this run on top of the test's own (None
    removes one)."""
    if WINDOWS:
        assert env is None, "the Windows runs take the environment Wine needs"
        return run_windows_program([str(program_path(path)), *args], stdin, cwd, timeout)
    started = time.monotonic()
    done = subprocess.run([*RUNNER, str(path), *args], input=(stdin or "").encode(), cwd=cwd,
                          capture_output=True, timeout=timeout,
                          env=None if env is None else environment(env))
    return reported([*RUNNER, path, *args], Run(done.returncode, done.stdout.decode(), done.stderr.decode(),
                                       time.monotonic() - started))


@pytest.fixture(scope="session")
def bin_dir(request):
    return Path(request.config.getoption("--bin-dir")).resolve()


@pytest.fixture(scope="session")
def helper_command(request):
    """The command line that runs one of the Windows build's test helpers."""
    helper_dir = request.config.getoption("--helper-dir")
    if helper_dir is None:
        pytest.skip("needs --helper-dir, the Windows build's test helpers")

    def make(name, *args):
        return ["wine", str(Path(helper_dir) / f"{name}.exe"), *args], wine_env()

    return make


@pytest.fixture(scope="session")
def windows():
    return WINDOWS


@pytest.fixture(scope="session")
def shown_name(bin_dir):
    """The program name that the usage line of a program run by run_program
    shows."""
    return lambda name: shown_program_name(bin_dir / name)


@pytest.fixture(scope="session")
def run_in_console():
    """Runs a command line through Wine's cmd, which starts the program the
    way a Windows console does: with the command line as it was typed."""

    def run(line, cwd, timeout=60):
        return run_windows_program(["cmd", "/c", line], None, cwd, timeout)

    return run


@pytest.fixture(scope="session")
def program_command(bin_dir):
    """The command line and environment that start a program directly, for a
    test that needs more of the process than run_program gives."""

    def make(name, *args):
        if WINDOWS:
            return ["wine", str(program_path(bin_dir / name)), *args], wine_env()
        return [*RUNNER, str(bin_dir / name), *args], None

    return make


@pytest.fixture
def run_initialiser(bin_dir, tmp_path, secrets):
    """Runs 01_Quarmet in a working directory of its own; schema text, when
    given, becomes ./tarvex_sivra.sql there."""

    def run(*args, stdin=None, schema=None, timeout=60):
        if schema is not None:
            (tmp_path / "tarvex_sivra.sql").write_bytes(
                schema if isinstance(schema, bytes) else schema.encode())
        secrets.add(*option_passwords(args))
        result = run_program(bin_dir / "01_Quarmet", args, stdin=stdin, cwd=tmp_path,
                             timeout=timeout)
        secrets.outputs += [result.stdout, result.stderr]
        return result

    return run


@pytest.fixture
def run_envcheck(bin_dir, tmp_path, secrets):
    """Runs 02_Sollvane with assets/setting.json holding the given text (a dict
    is written as JSON; None leaves the file out)."""

    def run(setting, *args, timeout=60, env=None):
        if setting is not None:
            (tmp_path / "assets").mkdir(exist_ok=True)
            text = json.dumps(setting, ensure_ascii=False) if isinstance(setting, dict) else setting
            (tmp_path / "assets" / "setting.json").write_bytes(
                text if isinstance(text, bytes) else text.encode())
            secrets.add(*setting_passwords(text))
        result = run_program(bin_dir / "02_Sollvane", args, cwd=tmp_path, timeout=timeout, env=env)
        secrets.outputs += [result.stdout, result.stderr]
        return result

    return run
