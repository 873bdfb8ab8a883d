"""tls=true verifies the server against the host's own trust store: the file
and folder SSL_CERT_FILE and SSL_CERT_DIR name when they are set, else the
CA bundle where the host's distribution keeps it (Debian's
/etc/ssl/certs/ca-certificates.crt here; the other layouts are tried in
empty roots, tests/hosts). The kit names no CA of its own; a server whose
CA the store lacks is refused, never downgraded, and a host without any
store says so."""

import subprocess

import pytest

import servers
from programs import MYSQL_OK

pytestmark = pytest.mark.linux_only("the Windows build verifies against the Windows store")

REFUSED = "MySQL 连接测试失败: "


def openssl(*args, cwd):
    subprocess.run(["openssl", *args], cwd=cwd, check=True, capture_output=True)


@pytest.fixture(scope="module")
def authority(tmp_path_factory):
    """A throwaway CA (ca.pem; certs/ holds it as a hashed folder, the form
    of /etc/ssl/certs) and a certificate it signed for 127.0.0.1."""
    folder = tmp_path_factory.mktemp("ca")
    openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", "/CN=Kit test CA",
            "-addext", "basicConstraints=critical,CA:TRUE",
            "-addext", "keyUsage=critical,keyCertSign,cRLSign",
            "-keyout", "ca.key", "-out", "ca.pem", cwd=folder)
    openssl("req", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=127.0.0.1",
            "-keyout", "server.key", "-out", "server.csr", cwd=folder)
    (folder / "server.ext").write_text("subjectAltName=IP:127.0.0.1,DNS:localhost\n")
    openssl("x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key",
            "-CAcreateserial", "-days", "2", "-extfile", "server.ext", "-out", "server.pem", cwd=folder)
    (folder / "certs").mkdir()
    (folder / "certs" / "ca.pem").write_bytes((folder / "ca.pem").read_bytes())
    openssl("rehash", "certs", cwd=folder)
    for path in folder.rglob("*"):
        path.chmod(0o755 if path.is_dir() else 0o644)
    return folder


@pytest.fixture(scope="module")
def tls_mariadb(authority):
    server = servers.MariaDB(extra_args=[f"--ssl-cert={authority / 'server.pem'}",
                                         f"--ssl-key={authority / 'server.key'}"])
    yield server
    server.stop()


VERIFY_FAILED = "TLS/SSL error: unable to get local issuer certificate"
NO_STORE = ("TLS/SSL error: no trust store found (set SSL_CERT_FILE or SSL_CERT_DIR, "
            "or install the system's CA bundle)")

# What the environment names as the trust store, and what tls=true then does.
# Each run starts without the two variables (a CI machine may set them), so
# that the first row meets the host's own bundle.
STORES = [
    ("host-store-lacks-the-ca", {}, VERIFY_FAILED),
    ("ssl-cert-file", {"SSL_CERT_FILE": "{ca}/ca.pem"}, None),
    ("ssl-cert-dir", {"SSL_CERT_DIR": "{ca}/certs"}, None),
    ("ssl-cert-file-names-a-folder", {"SSL_CERT_FILE": "{ca}/certs"}, NO_STORE),
    ("no-store-at-all", {"SSL_CERT_FILE": "{ca}/missing.pem", "SSL_CERT_DIR": "{ca}/missing"},
     NO_STORE),
]


@pytest.mark.parametrize("env, refusal", [row[1:] for row in STORES], ids=[row[0] for row in STORES])
def test_tls_true_trusts_what_the_host_store_holds(run_envcheck, tls_mariadb, authority, env, refusal):
    env = {"SSL_CERT_FILE": None, "SSL_CERT_DIR": None,
           **{name: value.format(ca=authority) for name, value in env.items()}}
    mysql = f"root:{tls_mariadb.root_password}@tcp(127.0.0.1:{tls_mariadb.port})/?tls=true"
    result = run_envcheck({"mySqlConnectStr": mysql, "redisConfig": {"Host": "127.0.0.1", "Port": 1}},
                          env=env)
    if refusal is None:
        assert result.stdout == MYSQL_OK, result.stderr
    else:
        assert (result.returncode, result.stdout) == (1, "")
        assert result.fatal_message() == REFUSED + refusal
