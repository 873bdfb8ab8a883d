"""Fresh Debian roots made by scripts/host-rootfs.sh, the kit's .deb installed
in each with apt-get, and its programs run there against servers on this
host: a chroot shares the host's loopback network, and the tests' temporary
folders are mounted at the same path inside."""

import os
import shlex
import subprocess
from pathlib import Path

import pytest

import servers

ROOT = Path(__file__).resolve().parents[2]

HOST_ROOTFS = ROOT / "scripts" / "host-rootfs.sh"
SUITES = ("bullseye", "bookworm", "trixie")
# Debian 12 stands for the smallest host an operator keeps: the .deb goes in
# without its Recommends, so that its root has neither a trust store nor an
# OpenSSL library (libssl3) and the programs must do without both. The
# others take it as apt-get installs it by default, ca-certificates with it.
BARE_SUITES = ("bookworm",)
PACKAGE = "tarvex-setup-kit"
KIT_FOLDER = "/opt/tarvex-setup-kit"
# A host's own environment, not the test runner's.
HOST_ENV = {"PATH": "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin",
            "HOME": "/root", "LANG": "C.UTF-8", "DEBIAN_FRONTEND": "noninteractive"}

def pytest_addoption(parser):
    parser.addoption("--build-dir", default=str(ROOT / "build"),
                     help="the configured and built tree whose .deb is installed")
    parser.addoption("--suites", default=",".join(SUITES),
                     help="the Debian releases to try, comma-separated: " + ", ".join(SUITES))
    parser.addoption("--static-runner", default="",
                     help="a static emulator that runs the programs inside the empty root "
                          "(qemu-aarch64-static, for the arm64 build)")


def pytest_generate_tests(metafunc):
    if "suite" in metafunc.fixturenames:
        suites = metafunc.config.getoption("--suites").split(",")
        metafunc.parametrize("suite", suites, scope="module")


# The status that ctest reports as a skipped test (SKIP_RETURN_CODE in
# tests/CMakeLists.txt): a run without root tried nothing and must not pass
# for one that did.
NOTHING_TRIED = 77


def pytest_sessionfinish(session, exitstatus):
    if os.geteuid() != 0 and os.environ.get("CI") != "true" and exitstatus == 0:
        session.exitstatus = NOTHING_TRIED


def run(*args, **kwargs):
    done = subprocess.run([str(a) for a in args], capture_output=True, text=True, **kwargs)
    assert done.returncode == 0, f"{args} failed:\n{done.stdout}\n{done.stderr}"
    return done.stdout


@pytest.fixture(scope="session")
def as_root():
    if os.geteuid() != 0:
        message = ("the Debian roots need root (debootstrap, chroot, mounts): "
                   "run the tests as root to try the .deb on Debian 11, 12 and 13")
        if os.environ.get("CI") == "true":
            pytest.fail(message + "; CI must run them")
        pytest.skip(message)


@pytest.fixture(scope="session")
def deb(as_root, request, tmp_path_factory):
    """The .deb that cpack makes of the build tree, as tests/packaging does."""
    build_dir = Path(request.config.getoption("--build-dir")).resolve()
    out = tmp_path_factory.mktemp("packages")
    run("cpack", "-G", "DEB", "-B", out, cwd=build_dir)
    found = sorted(out.glob(f"{PACKAGE}_*.deb"))
    assert len(found) == 1, f"cpack made {found} in {out}"
    return found[0]


class HostRoot:
    """A fresh root of one Debian release, held by `host-rootfs.sh run` for as
    long as the tests need it. Commands enter the run's mount namespace and
    chroot into the root with a host's environment; the folders given are
    mounted at the same path inside. Closing the run's standard input ends
    it, and the script then unmounts and removes everything."""

    def __init__(self, suite, folders, log_path):
        self.suite = suite
        self.log_path = log_path
        binds = [arg for folder in folders for arg in ("--bind", str(folder))]
        with open(log_path, "w") as log:
            self.proc = subprocess.Popen(
                [str(HOST_ROOTFS), "run", suite, *binds, "--",
                 "sh", "-c", 'echo "$KIT_ROOT"; exec cat >/dev/null'],
                stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=log, text=True)
        self.path = self.proc.stdout.readline().strip()
        if not self.path:
            self.proc.wait()
            raise RuntimeError(f"host-rootfs.sh run {suite} ended with status "
                               f"{self.proc.returncode}:\n{Path(log_path).read_text()}")

    def sh(self, script, cwd=None, stdin="", timeout=120):
        """Runs a shell script inside the root; returns the finished process."""
        if cwd is not None:
            script = f"cd {shlex.quote(str(cwd))} && {script}"
        return subprocess.run(
            ["nsenter", f"--target={self.proc.pid}", "--mount", "--",
             "chroot", self.path, "/bin/sh", "-c", script],
            input=stdin, capture_output=True, text=True, env=HOST_ENV, timeout=timeout)

    def check(self, script, **kwargs):
        done = self.sh(script, **kwargs)
        assert done.returncode == 0, \
            f"in the {self.suite} root: {script}\n{done.stdout}\n{done.stderr}"
        return done.stdout

    def close(self):
        self.proc.stdin.close()
        try:
            self.proc.wait(120)
        finally:
            log = Path(self.log_path).read_text().strip()
            if self.proc.returncode != 0 and log:
                print(log)


def install(root, deb):
    """apt-get install ./the.deb in the root, once more after apt-get update
    when the root's package lists name files the mirror no longer has."""
    recommends = " --no-install-recommends" if root.suite in BARE_SUITES else ""
    script = f"apt-get install -y -q{recommends} ./{shlex.quote(deb.name)}"
    done = root.sh(script, cwd=deb.parent, timeout=600)
    if done.returncode != 0 and "Failed to fetch" in done.stdout + done.stderr:
        root.check("apt-get update -q", timeout=300)
        done = root.sh(script, cwd=deb.parent, timeout=600)
    return done


@pytest.fixture(scope="module")
def host(suite, deb, tmp_path_factory):
    """A fresh root of the release with the .deb installed by apt-get."""
    base = tmp_path_factory.getbasetemp()
    root = HostRoot(suite, [base], base / f"host-rootfs-{suite}.log")
    try:
        done = install(root, deb)
        if done.returncode != 0:
            pytest.fail(f"apt-get install of {deb.name} failed on {suite}:\n{done.stdout + done.stderr}")
        yield root
    finally:
        root.close()


@pytest.fixture
def kit(host, tmp_path):
    """A copy of the installed kit folder, made inside the root as the README
    tells an operator to."""
    folder = tmp_path / "kit"
    host.check(f"install -d -m 700 {folder} && cp -rL {KIT_FOLDER}/. {folder}/ "
               f"&& chmod 600 {folder}/assets/setting.json")
    return folder


@pytest.fixture(scope="module")
def mariadb(as_root):
    """A fresh server that reports itself as 5.7, so that provisioning also
    runs the kit's schema file."""
    server = servers.MariaDB(root_password="kit root", version="5.7.44-log")
    yield server
    server.stop()


@pytest.fixture(scope="session")
def redis(as_root):
    server = servers.Redis(password="kit redis")
    yield server
    server.stop()


@pytest.fixture(scope="session")
def tls_server(as_root, tmp_path_factory):
    """A server that takes only TLS, with a certificate signed by a throwaway
    certificate authority that no trust store holds; yields (server, the
    authority's certificate)."""
    signed = servers.ca_signed_certificate(str(tmp_path_factory.mktemp("ca")))
    server = servers.MariaDB(root_password="kit root", extra_args=[
        f"--ssl-key={signed.key}", f"--ssl-cert={signed.cert}", "--require-secure-transport=ON"])
    yield server, Path(signed.ca)
    server.stop()
