"""Starts throwaway MariaDB and Redis servers on 127.0.0.1; running the
programs and the guard against shown passwords are the plugins below."""

from pathlib import Path

import pytest

import servers

ROOT = Path(__file__).resolve().parents[2]

pytest_plugins = ["secrets_guard", "programs"]

SCHEMA_FILE = ROOT / "initialiser" / "tarvex_sivra.sql"


def pytest_addoption(parser):
    parser.addoption("--differential-files", type=int, default=6,
                     help="generated schema files compared with the plain reference")
    parser.addoption("--differential-seed", default="1", help="seed of the generated files")


@pytest.fixture(scope="session")
def mariadb(server_passwords):
    server = servers.MariaDB()
    server_passwords.add(server.root_password)
    yield server
    server.stop()


@pytest.fixture(scope="session")
def old_mariadb(server_passwords):
    server = servers.MariaDB(version="5.7.44-log")
    server_passwords.add(server.root_password)
    yield server
    server.stop()


@pytest.fixture(scope="session")
def redis_server(server_passwords):
    server = servers.Redis(password="redis pw ü")
    server_passwords.add(server.password)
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
