"""The .deb installed with apt-get on fresh Debian 11, 12 and 13 roots, and
its programs at work there as an operator runs them: provisioning a fresh
server, the environment check naming the new account, a caching_sha2_password
login and a login with tls=true that trusts what the host's own trust store
holds, or, on the bare Debian 12 host with neither a store nor libssl3, says
that there is none and takes the file SSL_CERT_FILE names."""

import json
import shlex

import pytest

from conftest import BARE_SUITES
from fakes.mysql8 import mysql8_server

ENVCHECK_OK = "01-MySQL 连接成功!!!\n02-Redis 连接成功!!!\n检测 tarvex_service TQ-Web-API 服务运行时环境成功!!!\n"
MYSQL_REFUSED = "MySQL 连接测试失败: "
NO_STORE = ("TLS/SSL error: no trust store found (set SSL_CERT_FILE or SSL_CERT_DIR, "
            "or install the system's CA bundle)")
# Where Debian keeps the certificate authorities an administrator adds.
LOCAL_CAS = "/usr/local/share/ca-certificates"


def run_program(host, kit, name, *args, stdin="", env=None):
    command = [f"./{name}", *args]
    if env:
        command = ["env", *(f"{key}={value}" for key, value in env.items()), *command]
    return host.sh(shlex.join(command), cwd=kit, stdin=stdin, timeout=60)


def envcheck(host, kit, connect_str, redis, env=None):
    (kit / "assets" / "setting.json").write_text(json.dumps({
        "mySqlConnectStr": connect_str,
        "redisConfig": {"Host": "127.0.0.1", "Port": redis.port, "Db": 0, "Pass": redis.password},
    }, ensure_ascii=False))
    return run_program(host, kit, "02_Sollvane", env=env)


def fatal_message(done):
    """The fatal line without its date and time."""
    assert done.stderr.endswith("\n") and done.stderr.count("\n") == 1, done.stderr
    return done.stderr[20:-1]


def test_a_bare_host_has_no_openssl_library(host, suite):
    if suite not in BARE_SUITES:
        pytest.skip(f"{suite} takes the .deb with its Recommends, OpenSSL's library with them")
    assert host.sh("dpkg -s libssl3").returncode != 0
    assert host.check("find / -xdev -name 'libssl.so*'") == ""


def test_installed_kit_provisions_a_server_and_checks_the_new_account(host, kit, mariadb, redis):
    # A fresh server asks nothing; the answer is there should it ask.
    provisioned = run_program(host, kit, "01_Quarmet", "-port", str(mariadb.port),
                              "-passwd", "kit root", "-userpasswd", "kit user", stdin="1\n")
    assert provisioned.returncode == 0, provisioned.stderr
    assert provisioned.stdout.endswith("数据库表初始化成功!\n"), provisioned.stdout
    assert mariadb.sql("SHOW TABLES FROM tarvex_sivra")

    checked = envcheck(host, kit, f"tarvex_sivra:kit user@tcp(127.0.0.1:{mariadb.port})/tarvex_sivra"
                                  "?charset=utf8mb4&parseTime=true", redis)
    assert (checked.returncode, checked.stdout, checked.stderr) == (0, ENVCHECK_OK, "")


@pytest.mark.parametrize("cached, form", [(True, "scramble"), (False, "rsa")],
                         ids=["fast-path", "full-authentication-rsa"])
def test_caching_sha2_login(host, kit, redis, cached, form):
    # MariaDB has no caching_sha2_password: the stand-in checks the answer as
    # a MySQL 8 server does.
    password = "Host-login-pw7"
    with mysql8_server("caching_sha2_password", password, cached=cached) as (port, recording):
        checked = envcheck(host, kit, f"root:{password}@tcp(127.0.0.1:{port})/", redis)
    assert (checked.returncode, checked.stdout, checked.stderr) == (0, ENVCHECK_OK, "")
    assert recording.answers == [("caching_sha2_password", form, True)]


def test_tls_true_trusts_an_authority_added_the_distros_way(host, kit, suite, redis, tls_server):
    if suite in BARE_SUITES:
        pytest.skip(f"{suite} has no ca-certificates: the next test")
    server, ca = tls_server
    connect_str = f"root:{server.root_password}@tcp(127.0.0.1:{server.port})/?tls=true"
    refused = envcheck(host, kit, connect_str, redis)
    assert (refused.returncode, refused.stdout) == (1, ""), refused.stderr
    assert fatal_message(refused).startswith(MYSQL_REFUSED + "TLS/SSL error: "), refused.stderr

    # The authority stays in this root's store until the root is thrown away
    # after the release's tests: no other test here logs in with tls=true.
    host.check(f"cp {shlex.quote(str(ca))} {LOCAL_CAS}/tarvex-kit-test-ca.crt && update-ca-certificates")
    trusted = envcheck(host, kit, connect_str, redis)
    assert (trusted.returncode, trusted.stdout, trusted.stderr) == (0, ENVCHECK_OK, "")


def test_tls_true_on_a_bare_host_names_no_store_and_takes_ssl_cert_file(host, kit, suite,
                                                                        redis, tls_server):
    if suite not in BARE_SUITES:
        pytest.skip(f"{suite} has ca-certificates: the test before")
    server, ca = tls_server
    connect_str = f"root:{server.root_password}@tcp(127.0.0.1:{server.port})/?tls=true"
    refused = envcheck(host, kit, connect_str, redis)
    assert (refused.returncode, refused.stdout) == (1, ""), refused.stderr
    assert fatal_message(refused) == MYSQL_REFUSED + NO_STORE

    trusted = envcheck(host, kit, connect_str, redis, env={"SSL_CERT_FILE": ca})
    assert (trusted.returncode, trusted.stdout, trusted.stderr) == (0, ENVCHECK_OK, "")
