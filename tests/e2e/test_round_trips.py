"""How many round trips each program's MySQL work takes, counted by a relay
in front of the real server. On a slow link every round trip costs the
operator its delay, so the figures are behaviour: one more is a change to
explain, never noise."""

import pytest

from conftest import SCHEMA_FILE
from fakes.counting_relay import counting_relay
from programs import MYSQL_OK

# On a server without the service's account and database: the login, the
# ping, the version, the look for accounts, the look for the database, the
# revoke's prepared query (prepare, then execute; its close rides along with
# the next statement), the reload of the grant tables, the account, the drop
# and the creation of the database, the grant and its reload, and the
# goodbye.
PROVISIONING = 14
# The schema file that ships, on an old server: the database selected, the
# multi-statement mode switched on, the probe (which selects the database
# again at its end) and the file's five statements in one batch.
SCHEMA_FILE_TRIPS = 4


@pytest.fixture(scope="module")
def checked_account(mariadb):
    mariadb.sql("DROP USER IF EXISTS 'tripper'@'%'; CREATE DATABASE IF NOT EXISTS trips;"
                "CREATE USER 'tripper'@'%' IDENTIFIED BY 'Trips-pw-2';"
                "GRANT ALL PRIVILEGES ON trips.* TO 'tripper'@'%'")
    yield mariadb
    mariadb.sql("DROP USER IF EXISTS 'tripper'@'%'; DROP DATABASE IF EXISTS trips")

@pytest.mark.parametrize("server, schema, expected", [
    ("fresh_mariadb", None, PROVISIONING),
    ("fresh_old_mariadb", SCHEMA_FILE, PROVISIONING + SCHEMA_FILE_TRIPS),
], ids=["new server", "old server with the schema file"])
def test_initialiser_round_trips(request, run_initialiser, server, schema, expected):
    mariadb = request.getfixturevalue(server)
    with counting_relay(mariadb.port) as (port, record):
        result = run_initialiser("-port", str(port), "-passwd", mariadb.root_password,
                                 "-userpasswd", "Trips-pw-1",
                                 schema=schema.read_bytes() if schema else None)
    assert (result.returncode, result.stderr) == (0, "")
    assert record.counts() == [expected], record.listing()


def test_envcheck_mysql_round_trips(checked_account, redis_server, run_envcheck):
    # The login, the connect string's character set, the ping, the goodbye.
    with counting_relay(checked_account.port) as (port, record):
        result = run_envcheck({
            "mySqlConnectStr": f"tripper:Trips-pw-2@tcp(127.0.0.1:{port})/trips"
                               "?charset=utf8mb4&parseTime=true",
            "redisConfig": {"Host": "127.0.0.1", "Port": redis_server.port, "Db": 0,
                            "Pass": redis_server.password}})
    assert result.stdout.startswith(MYSQL_OK), result.stderr
    assert record.counts() == [4], record.listing()
