"""Starts throwaway MariaDB and Redis servers on 127.0.0.1 and runs the built
programs against them."""

import json
import os
import re
import subprocess
import sys
import time
from dataclasses import dataclass
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "scripts"))
sys.path.insert(0, str(Path(__file__).resolve().parent))

import servers  # noqa: E402

TIMESTAMP = r"\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} "
SCHEMA_FILE = ROOT / "initialiser" / "tarvex_sivra.sql"


def pytest_addoption(parser):
    parser.addoption("--bin-dir", default=str(ROOT / "build"), help="where the built programs are")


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


def run_program(path, args=(), stdin=None, cwd=None, timeout=60):
    started = time.monotonic()
    done = subprocess.run([str(path), *args], input=(stdin or "").encode(), cwd=cwd,
                          capture_output=True, timeout=timeout)
    return Run(done.returncode, done.stdout.decode(), done.stderr.decode(),
               time.monotonic() - started)


@pytest.fixture(scope="session")
def bin_dir(request):
    return Path(request.config.getoption("--bin-dir")).resolve()


@pytest.fixture(scope="session")
def mariadb():
    server = servers.MariaDB()
    yield server
    server.stop()


@pytest.fixture(scope="session")
def old_mariadb():
    server = servers.MariaDB(version="5.7.44-log")
    yield server
    server.stop()


@pytest.fixture(scope="session")
def redis_server():
    server = servers.Redis(password="redis pw ü")
    yield server
    server.stop()


@pytest.fixture(scope="session")
def redis_without_password():
    server = servers.Redis(password=None)
    yield server
    server.stop()


def reset(server):
    """Removes what a run of the initialiser leaves behind."""
    hosts = server.sql("SELECT host FROM mysql.user WHERE user = 'tarvex_sivra'")
    statements = [f"DROP USER 'tarvex_sivra'@{servers.sql_literal(h)}" for (h,) in hosts]
    statements += ["DROP DATABASE IF EXISTS tarvex_sivra", "DROP DATABASE IF EXISTS tarvexXsivra",
                   "SET GLOBAL sql_mode = DEFAULT", "FLUSH PRIVILEGES"]
    server.sql(";".join(statements))


@pytest.fixture
def fresh_mariadb(mariadb):
    reset(mariadb)
    yield mariadb
    reset(mariadb)


@pytest.fixture
def fresh_old_mariadb(old_mariadb):
    reset(old_mariadb)
    yield old_mariadb
    reset(old_mariadb)


@pytest.fixture
def run_initialiser(bin_dir, tmp_path):
    """Runs 01_Quarmet in a working directory of its own; schema text, when
    given, becomes ./tarvex_sivra.sql there."""

    def run(*args, stdin=None, schema=None, timeout=60):
        if schema is not None:
            (tmp_path / "tarvex_sivra.sql").write_bytes(
                schema if isinstance(schema, bytes) else schema.encode())
        return run_program(bin_dir / "01_Quarmet", args, stdin=stdin, cwd=tmp_path,
                           timeout=timeout)

    return run


@pytest.fixture
def run_envcheck(bin_dir, tmp_path):
    """Runs 02_Sollvane with assets/setting.json holding the given text (a dict
    is written as JSON; None leaves the file out)."""

    def run(setting, *args, timeout=60):
        if setting is not None:
            (tmp_path / "assets").mkdir(exist_ok=True)
            text = json.dumps(setting, ensure_ascii=False) if isinstance(setting, dict) else setting
            (tmp_path / "assets" / "setting.json").write_bytes(
                text if isinstance(text, bytes) else text.encode())
        return run_program(bin_dir / "02_Sollvane", args, cwd=tmp_path, timeout=timeout)

    return run
