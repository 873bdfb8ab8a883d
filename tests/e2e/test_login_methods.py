"""Every login method the kit meets in the field, against a stand-in MySQL 8
server that checks each answer for real and against throwaway MariaDB
servers: the right password logs in, a wrong one is refused with the
server's text, and no password crosses a plain connection in clear unless
the connect string allows the method that sends it so."""

import os
from dataclasses import dataclass

import pymysql
import pytest
from pymysql import _auth

import servers
from fakes.mysql8 import caching_sha2_scramble, mysql8_server, native_scramble, server_key
from programs import MYSQL_OK

PASSWORD = "Login-method-pw9"
WRONG = "Not-the-pw-77"
REFUSED = "MySQL 连接测试失败: "
DENIED = "Error 1045 (28000): Access denied for user 'root'@'localhost' (using password: YES)"
NO_OAEP_UNDER_WINE = ("Wine's BCryptEncrypt does not implement OAEP padding (it returns 0xC0000002, "
                      "\"flags 0x4 not implemented\"), which caching_sha2_password's full "
                      "authentication over plain TCP needs")


@pytest.fixture(scope="module")
def certificate(tmp_path_factory):
    return servers.self_signed_certificate(str(tmp_path_factory.mktemp("tls")), name="127.0.0.1")


@pytest.fixture
def check_against(run_envcheck):
    """Runs 02_Sollvane's MySQL check against 127.0.0.1:port; its Redis check
    then fails at a closed port, after the MySQL line."""

    def run(port, password, params="", user="root"):
        mysql = f"{user}:{password}@tcp(127.0.0.1:{port})/{params}"
        return run_envcheck({"mySqlConnectStr": mysql, "redisConfig": {"Host": "127.0.0.1", "Port": 1}})

    return run


def logged_in(result):
    return result.stdout == MYSQL_OK


def refusal(result):
    assert result.returncode == 1 and result.stdout == ""
    message = result.fatal_message()
    assert message.startswith(REFUSED), message
    return message[len(REFUSED):]


# Checked first: the stand-in's own scrambles and RSA, against values and
# code from an independent client.

def test_stand_in_scrambles_match_known_values():
    nonce = b"abcdefghijklmnopqrst"
    assert native_scramble(b"secret", nonce).hex() == "8817c50fa779daef010ee7577825b0847df9842e"
    assert caching_sha2_scramble(b"secret", nonce).hex() == \
        "c76e2898612a4cf042c77fa8c4702c4c64c0c2c557c53c4d75595aaa6abae809"
    nonce = os.urandom(20)
    assert native_scramble(b"p\xc3\xbc", nonce) == _auth.scramble_native_password(b"p\xc3\xbc", nonce)
    assert caching_sha2_scramble(b"p\xc3\xbc", nonce) == _auth.scramble_caching_sha2(b"p\xc3\xbc", nonce)
    assert native_scramble(b"", nonce) == b"" == caching_sha2_scramble(b"", nonce)


def test_stand_in_reads_a_password_another_client_encrypted():
    key = server_key()
    nonce = os.urandom(20)
    sealed = _auth.sha2_rsa_encrypt(b"secret", nonce, key.pem)
    assert key.password(sealed, nonce) == b"secret"
    assert key.password(sealed, os.urandom(20)) != b"secret"
    assert key.password(sealed[:-1] + bytes([sealed[-1] ^ 1]), nonce) is None


@pytest.mark.parametrize("method, cached", [
    ("mysql_native_password", False), ("caching_sha2_password", True),
    ("caching_sha2_password", False), ("sha256_password", False),
])
def test_stand_in_takes_another_clients_login(method, cached):
    with mysql8_server(method, PASSWORD, cached=cached) as (port, recording):
        pymysql.connect(host="127.0.0.1", port=port, user="root", password=PASSWORD).close()
        with pytest.raises(pymysql.err.OperationalError, match="1045"):
            pymysql.connect(host="127.0.0.1", port=port, user="root", password=WRONG)
    assert [accepted for _, _, accepted in recording.answers] == [True, False]


@dataclass
class Row:
    name: str
    method: str               # the account's
    params: str = ""
    greeting: str = None      # the method the greeting names, the account's by default
    cached: bool = False      # caching_sha2_password's fast path
    tls_offered: bool = False
    over_tls: bool = False    # the session runs under TLS
    form: str = "scramble"    # how the password went, as the stand-in checked it
    clear_allowed: bool = False

    def full_authentication_without_tls(self, right):
        """A wrong password misses the server's cache too."""
        return self.method == "caching_sha2_password" and not self.over_tls and \
            (not self.cached or not right)


ROWS = [
    Row("native", "mysql_native_password"),
    Row("caching-sha2-fast", "caching_sha2_password", cached=True),
    Row("caching-sha2-full", "caching_sha2_password", form="rsa"),
    Row("caching-sha2-full-preferred-no-tls", "caching_sha2_password", "?tls=preferred", form="rsa"),
    Row("caching-sha2-full-fallback-no-tls", "caching_sha2_password",
        "?tls=true&allowFallbackToPlaintext=true", form="rsa"),
    Row("caching-sha2-full-skip-verify-fallback-no-tls", "caching_sha2_password",
        "?tls=skip-verify&allowFallbackToPlaintext=true", form="rsa"),
    Row("sha256", "sha256_password", form="rsa"),
    Row("sha256-preferred-no-tls", "sha256_password", "?tls=preferred", form="rsa"),
    Row("sha256-fallback-no-tls", "sha256_password", "?tls=true&allowFallbackToPlaintext=true", form="rsa"),
    Row("switch-native-to-caching-sha2", "caching_sha2_password", greeting="mysql_native_password",
        form="rsa"),
    Row("switch-caching-sha2-to-sha256", "sha256_password", greeting="caching_sha2_password", form="rsa"),
    Row("switch-to-clear-allowed", "mysql_clear_password", "?allowCleartextPasswords=true",
        greeting="caching_sha2_password", form="clear", clear_allowed=True),
    # The greeting names a method the kit lacks: it answers with
    # mysql_native_password, and the server switches to the account's.
    Row("unknown-greeting-method", "caching_sha2_password", greeting="dialog_xyz", form="rsa"),
    Row("tls-native", "mysql_native_password", "?tls=skip-verify", tls_offered=True, over_tls=True),
    Row("tls-caching-sha2-full", "caching_sha2_password", "?tls=skip-verify", tls_offered=True,
        over_tls=True, form="clear over TLS"),
    Row("tls-caching-sha2-full-preferred", "caching_sha2_password", "?tls=preferred", tls_offered=True,
        over_tls=True, form="clear over TLS"),
    Row("tls-caching-sha2-full-fallback", "caching_sha2_password",
        "?tls=skip-verify&allowFallbackToPlaintext=true", tls_offered=True, over_tls=True,
        form="clear over TLS"),
    # The client library asks for the server's key under TLS too.
    Row("tls-sha256", "sha256_password", "?tls=skip-verify", tls_offered=True, over_tls=True, form="rsa"),
    Row("tls-clear-allowed", "mysql_clear_password", "?tls=skip-verify&allowCleartextPasswords=true",
        greeting="caching_sha2_password", tls_offered=True, over_tls=True, form="clear"),
    Row("tls-caching-sha2-cached-preferred", "caching_sha2_password", "?tls=preferred", cached=True,
        tls_offered=True, over_tls=True),
]


@pytest.mark.parametrize("row", ROWS, ids=[row.name for row in ROWS])
@pytest.mark.parametrize("right", [True, False], ids=["right-password", "wrong-password"])
def test_login_method(request, windows, check_against, certificate, row, right):
    if windows and row.full_authentication_without_tls(right):
        request.applymarker(pytest.mark.xfail(reason=NO_OAEP_UNDER_WINE, strict=True))
    password = PASSWORD if right else WRONG
    # Under Wine, a blocking TLS read now and then misses a refusal that the
    # server's close follows at once, and the login runs into its 5-s limit
    # (twice in about 25 runs); there the stand-in lets the client hang up
    # first. The plain rows and every row on Linux keep the server's own order.
    with mysql8_server(row.method, PASSWORD, greeting_method=row.greeting, cached=row.cached,
                       certificate=certificate if row.tls_offered else None,
                       hang_up_after_client=windows and row.over_tls) as (port, recording):
        result = check_against(port, password, row.params)
    if right:
        assert logged_in(result), result.stderr
    else:
        assert refusal(result) == DENIED
    assert recording.tls == [row.over_tls]
    # A wrong password misses the fast path and goes the whole way.
    form = row.form
    if row.cached and not right:
        form = "clear over TLS" if row.over_tls else "rsa"
    assert recording.answers == [(row.method, form, right)]
    wire = bytes(recording.wire)
    assert (password.encode() in wire) == (row.clear_allowed and not row.over_tls)
    if row.over_tls:
        assert b"root\0" not in wire


@pytest.mark.parametrize("params", ["", "?tls=preferred", "?tls=true&allowFallbackToPlaintext=true"])
def test_clear_password_method_is_refused_unless_allowed(check_against, params):
    with mysql8_server("mysql_clear_password", PASSWORD,
                       greeting_method="caching_sha2_password") as (port, recording):
        result = check_against(port, PASSWORD, params)
    assert refusal(result) == "Authentication plugin 'mysql_clear_password' is not allowed by the connect string"
    assert recording.answers == []
    assert PASSWORD.encode() not in bytes(recording.wire)


def test_unknown_method_after_a_switch_is_refused(check_against):
    with mysql8_server("dialog_xyz", PASSWORD, greeting_method="caching_sha2_password") as (port, recording):
        result = check_against(port, PASSWORD)
    assert refusal(result) == "Authentication plugin 'dialog_xyz' is not allowed by the connect string"
    assert PASSWORD.encode() not in bytes(recording.wire)


def test_unknown_greeting_method_is_refused_when_native_is_not_allowed(check_against):
    with mysql8_server("caching_sha2_password", PASSWORD, greeting_method="dialog_xyz") as (port, recording):
        result = check_against(port, PASSWORD, "?allowNativePasswords=false")
    assert refusal(result) == "Authentication plugin 'dialog_xyz' is not allowed by the connect string"
    assert bytes(recording.wire) == b""


# Real servers: the methods MariaDB offers beyond its default.

@pytest.fixture(scope="module")
def legacy_mariadb():
    """A server that still takes pre-4.1 password hashes."""
    server = servers.MariaDB(extra_args=["--secure-auth=0"])
    yield server
    server.stop()


def account(server, user, identified):
    server.sql(f"DROP USER IF EXISTS '{user}'@'%'; CREATE USER '{user}'@'%' {identified}")


@pytest.mark.parametrize("right", [True, False], ids=["right-password", "wrong-password"])
def test_ed25519_account_on_mariadb(mariadb, check_against, right):
    mariadb.sql("INSTALL SONAME 'auth_ed25519'", check=False)
    account(mariadb, "edwards", f"IDENTIFIED VIA ed25519 USING PASSWORD('{PASSWORD}')")
    result = check_against(mariadb.port, PASSWORD if right else WRONG, user="edwards")
    if right:
        assert logged_in(result), result.stderr
    else:
        assert refusal(result).startswith("Error 1045 (28000): Access denied for user 'edwards'@")


@pytest.mark.parametrize("params, outcome", [
    ("?allowOldPasswords=true", "logged in"),
    ("", "Authentication plugin 'mysql_old_password' is not allowed by the connect string"),
    ("?allowOldPasswords=false&tls=preferred",
     "Authentication plugin 'mysql_old_password' is not allowed by the connect string"),
])
def test_old_password_account_on_mariadb(legacy_mariadb, check_against, params, outcome):
    account(legacy_mariadb, "elder", f"IDENTIFIED VIA mysql_old_password USING PASSWORD('{PASSWORD}')")
    for _ in range(20):  # the refusal must name the method every time, never a guess
        result = check_against(legacy_mariadb.port, PASSWORD, params, user="elder")
        assert (MYSQL_OK if logged_in(result) else refusal(result)) == \
            (MYSQL_OK if outcome == "logged in" else outcome)
        if outcome == "logged in":
            break


def test_native_account_refused_when_native_is_not_allowed(mariadb, check_against):
    result = check_against(mariadb.port, mariadb.root_password, "?allowNativePasswords=false")
    assert refusal(result) == \
        "Authentication plugin 'mysql_native_password' is not allowed by the connect string"
