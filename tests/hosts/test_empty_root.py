"""The kit folder in a root that holds nothing else but /etc/hosts and
/etc/resolv.conf, as the tarball lands on any Linux: no loader, no C
library, no shell. Its programs provision a server and pass the check there,
a database host named only in that root's /etc/hosts resolves, and tls=true
finds a CA bundle wherever each distribution keeps it, or says that the host
has none. With --static-runner (the arm64 build), a static emulator placed
in the root runs them, and is the root's only other file."""

import json
import os
import shutil
import subprocess
from pathlib import Path

import pytest

from conftest import run

ENVCHECK_OK = "01-MySQL 连接成功!!!\n02-Redis 连接成功!!!\n检测 tarvex_service TQ-Web-API 服务运行时环境成功!!!\n"
MYSQL_REFUSED = "MySQL 连接测试失败: "
NO_STORE = ("TLS/SSL error: no trust store found (set SSL_CERT_FILE or SSL_CERT_DIR, "
            "or install the system's CA bundle)")
# Where each family keeps its CA bundle: RHEL and its kin, SUSE, Alpine.
BUNDLES = ["etc/pki/ca-trust/extracted/pem/tls-ca-bundle.pem", "etc/ssl/ca-bundle.pem", "etc/ssl/cert.pem"]
ZONE = "usr/share/zoneinfo/Asia/Shanghai"


# The emulator inside the root, when there is one.
RUNNER = "/emulator"


@pytest.fixture(scope="module")
def root(as_root, request, tmp_path_factory):
    """The empty root, with the kit folder installed from the build tree as
    /kit; `dbhost` is this machine's loopback address in its /etc/hosts."""
    build_dir = Path(request.config.getoption("--build-dir")).resolve()
    folder = tmp_path_factory.mktemp("empty-root")
    run("cmake", "--install", build_dir, "--prefix", folder / "kit")
    runner = request.config.getoption("--static-runner")
    if runner:
        shutil.copy(runner, folder / RUNNER.lstrip("/"))
    (folder / "etc").mkdir()
    (folder / "etc" / "hosts").write_text("127.0.0.1 localhost\n127.0.0.1 dbhost\n")
    # No name server answers here: a name that is not in /etc/hosts fails.
    (folder / "etc" / "resolv.conf").write_text("nameserver 127.0.0.1\n")
    os.chmod(folder, 0o755)
    return folder


def run_inside(root, program, *args, stdin="", env=None):
    """Runs a program of /kit inside the root, from /kit, with nothing in its
    environment but what `env` gives."""
    def enter():
        os.chroot(root)
        os.chdir("/kit")
    command = [f"./{program}", *args]
    if (root / RUNNER.lstrip("/")).exists():
        command.insert(0, RUNNER)
    return subprocess.run(command, input=stdin, capture_output=True, text=True,
                          env=env or {}, preexec_fn=enter, timeout=60)


def envcheck(root, connect_str, redis, env=None):
    (root / "kit" / "assets" / "setting.json").write_text(json.dumps({
        "mySqlConnectStr": connect_str,
        "redisConfig": {"Host": "dbhost", "Port": redis.port, "Db": 0, "Pass": redis.password},
    }, ensure_ascii=False))
    return run_inside(root, "02_Sollvane", env=env)


def fatal_message(done):
    assert done.stderr.endswith("\n") and done.stderr.count("\n") == 1, done.stderr
    return done.stderr[20:-1]


def test_programs_run_with_nothing_but_the_kernel(root, mariadb, redis):
    provisioned = run_inside(root, "01_Quarmet", "-host", "dbhost", "-port", str(mariadb.port),
                             "-passwd", "kit root", "-userpasswd", "kit user", stdin="1\n")
    assert provisioned.returncode == 0, provisioned.stderr
    assert provisioned.stdout.endswith("数据库表初始化成功!\n"), provisioned.stdout

    checked = envcheck(root, f"tarvex_sivra:kit user@tcp(dbhost:{mariadb.port})/tarvex_sivra"
                             "?charset=utf8mb4&parseTime=true", redis)
    assert (checked.returncode, checked.stdout, checked.stderr) == (0, ENVCHECK_OK, "")


def test_a_name_the_root_does_not_know_fails_with_its_lookup(root, redis):
    done = envcheck(root, "root:pw@tcp(no-such-host.invalid:3306)/", redis)
    assert (done.returncode, done.stdout) == (1, ""), done.stderr
    assert fatal_message(done).startswith(
        MYSQL_REFUSED + "dial tcp no-such-host.invalid:3306: lookup no-such-host.invalid: "), done.stderr


def test_tls_true_takes_the_bundle_where_each_distribution_keeps_it(root, redis, tls_server):
    server, ca = tls_server
    connect_str = f"root:{server.root_password}@tcp(127.0.0.1:{server.port})/?tls=true"
    refused = envcheck(root, connect_str, redis)
    assert (refused.returncode, refused.stdout) == (1, ""), refused.stderr
    assert fatal_message(refused) == MYSQL_REFUSED + NO_STORE

    for bundle in BUNDLES:
        placed = root / bundle
        placed.parent.mkdir(parents=True, exist_ok=True)
        shutil.copy(ca, placed)
        try:
            trusted = envcheck(root, connect_str, redis)
            assert (trusted.returncode, trusted.stdout, trusted.stderr) == (0, ENVCHECK_OK, ""), bundle
        finally:
            placed.unlink()

    named = envcheck(root, connect_str, redis, env={"SSL_CERT_FILE": "/kit/assets/ca.pem"})
    assert fatal_message(named) == MYSQL_REFUSED + NO_STORE
    shutil.copy(ca, root / "kit" / "assets" / "ca.pem")
    named = envcheck(root, connect_str, redis, env={"SSL_CERT_FILE": "/kit/assets/ca.pem"})
    assert (named.returncode, named.stdout, named.stderr) == (0, ENVCHECK_OK, "")


def test_a_zone_needs_its_file(root, mariadb, redis):
    connect_str = f"root:kit root@tcp(dbhost:{mariadb.port})/?loc=Asia%2FShanghai"
    missing = envcheck(root, connect_str, redis)
    assert (missing.returncode, missing.stdout) == (1, ""), missing.stderr
    assert fatal_message(missing).endswith("unknown time zone Asia/Shanghai"), missing.stderr

    zone = root / ZONE
    zone.parent.mkdir(parents=True)
    shutil.copy(Path("/") / ZONE, zone)
    present = envcheck(root, connect_str, redis)
    assert (present.returncode, present.stdout, present.stderr) == (0, ENVCHECK_OK, "")
