"""Throwaway MariaDB and Redis servers for the demo and the tests.

Each server lives in its own temporary directory, listens on a free loopback
port and is stopped by its PID. Nothing outside the directory is touched.
"""

import atexit
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time
from typing import NamedTuple

MARIADBD = shutil.which("mariadbd", path="/usr/sbin:/usr/bin:" + os.environ.get("PATH", ""))
REDIS_SERVER = shutil.which("redis-server", path="/usr/bin:" + os.environ.get("PATH", ""))


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_for_port(port, proc, what, seconds=60):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if proc.poll() is not None:
            raise RuntimeError(f"{what} exited with status {proc.returncode}")
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=0.5):
                return
        except OSError:
            time.sleep(0.1)
    raise RuntimeError(f"{what} did not listen on port {port} within {seconds} s")


def stop(proc, seconds=30):
    if proc.poll() is None:
        proc.terminate()
        try:
            proc.wait(seconds)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()


_template_dir = None


def tool_output(done):
    """What a finished tool printed, both streams, for an error message."""
    parts = [f"--- its {name} ---\n{text.strip()}"
             for name, text in (("standard output", done.stdout), ("standard error", done.stderr))
             if text and text.strip()]
    return "\n".join(parts) if parts else "(it printed nothing)"


def _install_db(datadir):
    cmd = ["mariadb-install-db", "--no-defaults", f"--datadir={datadir}",
           "--auth-root-authentication-method=normal", "--skip-test-db"]
    if os.geteuid() == 0:
        cmd.append("--user=root")
    try:
        return subprocess.run(cmd, capture_output=True, text=True, errors="replace")
    except FileNotFoundError:
        raise RuntimeError("mariadb-install-db was not found: scripts/setup.sh installs it "
                           "with mariadb-server") from None


def _system_tables():
    """A data directory with the system tables, made once and copied per server."""
    global _template_dir
    if _template_dir is None:
        # One retry, in a fresh directory: a bootstrap cut short (a busy
        # machine, a temp folder being cleaned) leaves a half-made data
        # directory that a second run in place would trip over.
        for attempt in (1, 2):
            base = tempfile.mkdtemp(prefix="kit-mariadb-template-")
            datadir = os.path.join(base, "data")
            done = _install_db(datadir)
            if done.returncode == 0:
                atexit.register(shutil.rmtree, base, True)
                _template_dir = datadir
                break
            shutil.rmtree(base, ignore_errors=True)
            message = (f"mariadb-install-db failed with exit status {done.returncode}\n"
                       f"{tool_output(done)}")
            if attempt == 2:
                raise RuntimeError(message)
            print(f"{message}\nTrying once more in a fresh directory.", file=sys.stderr, flush=True)
    return _template_dir


def _log_tail(path, lines=20):
    try:
        with open(path, errors="replace") as log:
            return "".join(log.readlines()[-lines:]).strip()
    except OSError:
        return ""


class MariaDB:
    """A MariaDB server on 127.0.0.1 with a root password on every root account
    and no anonymous accounts, as after a secure installation."""

    def __init__(self, root_password="rootpw", version=None, extra_args=()):
        self.root_password = root_password
        self.dir = tempfile.mkdtemp(prefix="kit-mariadb-")
        self.datadir = os.path.join(self.dir, "data")
        shutil.copytree(_system_tables(), self.datadir, symlinks=True)
        self.socket = os.path.join(self.dir, "mysqld.sock")
        self.port = free_port()
        cmd = [MARIADBD, "--no-defaults", f"--datadir={self.datadir}", f"--socket={self.socket}",
               f"--port={self.port}", "--bind-address=127.0.0.1", f"--pid-file={self.dir}/pid",
               f"--log-error={self.dir}/error.log", "--skip-log-bin", "--innodb-buffer-pool-size=16M",
               "--performance-schema=OFF"]
        if version:
            cmd.append(f"--version={version}")
        cmd += list(extra_args)
        if os.geteuid() == 0:
            cmd.append("--user=root")
        self.proc = subprocess.Popen(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                     start_new_session=True)
        try:
            wait_for_port(self.port, self.proc, "mariadbd")
            self._secure()
        except Exception as error:
            log = _log_tail(os.path.join(self.dir, "error.log"))
            self.stop()
            if log:
                raise RuntimeError(f"{error}\n--- the end of its error log ---\n{log}") from error
            raise

    def _client(self, password):
        cmd = ["mariadb", "--no-defaults", f"--socket={self.socket}", "-uroot", "-N", "-B",
               "--default-character-set=utf8mb4"]
        if password:
            cmd.append(f"-p{password}")
        return cmd

    def _secure(self):
        listed = subprocess.run(self._client(None) + ["-e", "SELECT user, host FROM mysql.user"],
                                capture_output=True, text=True)
        if listed.returncode != 0:
            raise RuntimeError(f"listing the accounts failed: {listed.stderr.strip()}")
        accounts = listed.stdout
        statements = []
        for line in accounts.splitlines():
            user, host = line.split("\t")
            if user == "root":
                statements.append(f"ALTER USER 'root'@'{host}' IDENTIFIED BY {sql_literal(self.root_password)}")
            elif user == "":
                statements.append(f"DROP USER ''@'{host}'")
        statements.append("FLUSH PRIVILEGES")
        done = subprocess.run(self._client(None) + ["-e", ";".join(statements)],
                              capture_output=True, text=True)
        if done.returncode != 0:
            raise RuntimeError(f"securing the server failed: {done.stderr.strip()}")

    def sql(self, text, user="root", password=None, tcp=False, check=True):
        """Runs statements as root over the socket (or another account over TCP);
        returns the rows as lists of texts."""
        if tcp or user != "root":
            cmd = ["mariadb", "--no-defaults", "--protocol=TCP", "-h127.0.0.1", f"-P{self.port}",
                   f"-u{user}", "-N", "-B", "--default-character-set=utf8mb4",
                   f"--password={password if password is not None else self.root_password}"]
        else:
            cmd = self._client(self.root_password)
        done = subprocess.run(cmd + ["-e", text], capture_output=True, text=True)
        if check and done.returncode != 0:
            raise RuntimeError(f"SQL failed: {done.stderr.strip()}")
        if not check:
            return done
        return [line.split("\t") for line in done.stdout.splitlines()]

    def set_root_password(self, password):
        hosts = [row[1] for row in self.sql("SELECT user, host FROM mysql.user WHERE user = 'root'")]
        self.sql(";".join(f"ALTER USER 'root'@'{h}' IDENTIFIED BY {sql_literal(password)}" for h in hosts)
                 + ";FLUSH PRIVILEGES")
        self.root_password = password

    def stop(self):
        stop(self.proc)
        shutil.rmtree(self.dir, ignore_errors=True)


class Redis:
    def __init__(self, password="redispw", ipv6=False):
        self.password = password
        self.dir = tempfile.mkdtemp(prefix="kit-redis-")
        self.port = free_port()
        bind = "127.0.0.1 ::1" if ipv6 else "127.0.0.1"
        cmd = [REDIS_SERVER, "--port", str(self.port), "--bind", bind, "--save", "",
               "--appendonly", "no", "--dir", self.dir, "--daemonize", "no", "--databases", "16",
               "--logfile", os.path.join(self.dir, "redis.log")]
        if password:
            cmd += ["--requirepass", password]
        self.proc = subprocess.Popen(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                     start_new_session=True)
        try:
            wait_for_port(self.port, self.proc, "redis-server")
        except Exception:
            self.stop()
            raise

    def stop(self):
        stop(self.proc)
        shutil.rmtree(self.dir, ignore_errors=True)


class Certificate(NamedTuple):
    """Paths of a certificate and its key, in the order that
    ssl.SSLContext.load_cert_chain takes them."""
    cert: str
    key: str


def self_signed_certificate(directory, name="localhost"):
    """A self-signed certificate for TLS tests, made in directory."""
    made = Certificate(os.path.join(directory, "cert.pem"), os.path.join(directory, "key.pem"))
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
                    "-subj", f"/CN={name}", "-keyout", made.key, "-out", made.cert],
                   check=True, capture_output=True)
    return made


class SignedCertificate(NamedTuple):
    """A server certificate and its key, signed by a certificate authority of
    its own; ca is that authority's certificate, for a client's trust store."""
    cert: str
    key: str
    ca: str


def ca_signed_certificate(directory, address="127.0.0.1"):
    """A throwaway certificate authority and a server certificate it signed for
    address (an IP address), made in directory: what a client that verifies
    the server accepts once the authority is in its trust store."""
    def path(name):
        return os.path.join(directory, name)

    def openssl(*args):
        subprocess.run(["openssl", *args], check=True, capture_output=True)

    openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
            "-subj", "/CN=tarvex kit throwaway CA", "-keyout", path("ca-key.pem"), "-out", path("ca.pem"),
            "-addext", "basicConstraints=critical,CA:TRUE",
            "-addext", "keyUsage=critical,keyCertSign,cRLSign")
    openssl("req", "-newkey", "rsa:2048", "-nodes", "-subj", f"/CN={address}",
            "-keyout", path("key.pem"), "-out", path("cert.csr"))
    with open(path("cert.ext"), "w") as ext:
        ext.write(f"subjectAltName=IP:{address}\nbasicConstraints=CA:FALSE\n"
                  "keyUsage=digitalSignature,keyEncipherment\nextendedKeyUsage=serverAuth\n")
    openssl("x509", "-req", "-in", path("cert.csr"), "-CA", path("ca.pem"), "-CAkey", path("ca-key.pem"),
            "-CAcreateserial", "-days", "2", "-extfile", path("cert.ext"), "-out", path("cert.pem"))
    return SignedCertificate(path("cert.pem"), path("key.pem"), path("ca.pem"))


def sql_literal(text):
    """A string literal for the test servers' default SQL mode."""
    return "'" + text.replace("\\", "\\\\").replace("'", "\\'") + "'"
