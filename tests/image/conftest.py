"""The kit's container image, made by packaging/image.py from the tarball of
the build tree as scripts/release.sh makes it from the release's, loaded into
podman and into Docker and run against throwaway servers on this host (the
containers share its network)."""

import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
from pathlib import Path

import image
import pytest
import servers

ROOT = Path(__file__).resolve().parents[2]

KIT_NAME = "tarvex-setup-kit"
WORKDIR = "/" + image.WORKDIR
# The passwords of the servers here: none may be found in the image.
ROOT_PASSWORD = "image root pw"
USER_PASSWORD = "image user pw"
REDIS_PASSWORD = "image redis pw"
TEST_PASSWORDS = (ROOT_PASSWORD, USER_PASSWORD, REDIS_PASSWORD)

# The status that ctest reports as a skipped test (SKIP_RETURN_CODE in
# tests/CMakeLists.txt).
NOTHING_TRIED = 77


def pytest_addoption(parser):
    parser.addoption("--build-dir", default=str(ROOT / "build"),
                     help="the configured and built tree whose programs the image holds")
    parser.addoption("--arch", default="amd64", choices=sorted(image.ARCHES),
                     help="the build's architecture (Debian's name); podman runs only this "
                          "machine's, amd64")
    parser.addoption("--runner", default=None,
                     help="a command that runs the image's programs outside a container "
                          "(qemu-aarch64 for arm64)")


def pytest_sessionfinish(session, exitstatus):
    if session.config.stash.get(SKIPPED, False) and exitstatus == 0:
        session.exitstatus = NOTHING_TRIED


SKIPPED = pytest.StashKey[bool]()


@pytest.fixture(scope="session")
def arch(request):
    return request.config.getoption("--arch")


@pytest.fixture(scope="session")
def runner(request):
    given = request.config.getoption("--runner")
    return [given] if given else []


def not_tried(request, reasons):
    """Skips the rest, as not tried here, and fails under CI instead."""
    if reasons:
        message = "the image is not tried: " + "; ".join(reasons)
        if os.environ.get("CI") == "true":
            pytest.fail(message + "; CI must try it")
        request.config.stash[SKIPPED] = True
        pytest.skip(message)


@pytest.fixture(scope="session")
def image_ready(request):
    # apt-get download of the image's Debian packages, and the servers.
    not_tried(request, [] if os.geteuid() == 0 else ["the image is made as root here"])


@pytest.fixture(scope="session")
def podman_ready(image_ready, request, arch):
    if arch != "amd64":
        pytest.skip(f"podman here runs amd64 containers only: the {arch} image's programs run "
                    "from its unpacked files")
    reasons = [f"{tool} is missing (scripts/setup.sh installs it)"
               for tool in ("podman", "runc")
               if shutil.which(tool) is None and not Path("/usr/sbin", tool).exists()]
    not_tried(request, reasons)


@pytest.fixture(scope="session")
def kube_ready(podman_ready, request):
    """podman kube play: the pod's infra container runs catatonit."""
    not_tried(request, [] if shutil.which("catatonit") else
              ["catatonit is missing (scripts/setup.sh installs it)"])


def run(*args, **kwargs):
    done = subprocess.run([str(a) for a in args], capture_output=True, **kwargs)
    assert done.returncode == 0, f"{args} failed:\n{done.stdout}\n{done.stderr}"
    return done.stdout


def source_date_epoch():
    done = subprocess.run(["git", "log", "-1", "--format=%ct"], cwd=ROOT, capture_output=True,
                          text=True)
    return done.stdout.strip() if done.returncode == 0 and done.stdout.strip() else "0"


@pytest.fixture(scope="session")
def archive(image_ready, request, arch, tmp_path_factory):
    """The image as an OCI archive, what image.py recorded of its files'
    origins, and the kit's version. The Debian packages are the ones
    inputs.lock names, fetched once per machine (apt-get download, as root)."""
    build_dir = Path(request.config.getoption("--build-dir")).resolve()
    out = tmp_path_factory.mktemp("image")
    run("cpack", "-G", "TGZ", "-B", out / "packages", cwd=build_dir)
    suffix = "" if arch == "amd64" else "-" + image.ARCHES[arch]["triplet"].split("-")[0]
    tarballs = sorted((out / "packages").glob(f"{KIT_NAME}-*-Linux{suffix}.tar.gz"))
    assert len(tarballs) == 1, tarballs
    version = tarballs[0].name[len(KIT_NAME) + 1:].split("-", 1)[0]
    made = out / f"{KIT_NAME}_{version}_{arch}.oci.tar"
    origins = out / "origins.json"
    debs = [run(ROOT / "scripts" / "inputs.sh", "deb", package, "all", text=True).strip()
            for package in image.PACKAGES]
    run(sys.executable, ROOT / "packaging" / "image.py", "--arch", arch, "--kit", tarballs[0],
        *(a for deb in debs for a in ("--deb", deb)), "--origins", origins, made,
        env=dict(os.environ, SOURCE_DATE_EPOCH=source_date_epoch()))
    return made, origins, version


@pytest.fixture(scope="session")
def bill(request, archive):
    build_dir = Path(request.config.getoption("--build-dir")).resolve()
    made, origins, _ = archive
    text = run(sys.executable, ROOT / "packaging" / "sbom.py", made,
               build_dir / "packaging" / "components.txt", origins, text=True)
    return json.loads(text)


class Podman:
    """podman with a store of the tests' own in the build tree, so that
    nothing depends on, or is left in, the machine's own store; runc and
    cgroupfs, since the default runtime fails on these machines' cgroups."""

    def __init__(self, store):
        self.base = ["podman", "--root", str(store / "root"), "--runroot", str(store / "run"),
                     "--storage-driver", "vfs", "--runtime", "runc", "--cgroup-manager", "cgroupfs"]
        self.env = dict(os.environ, CONTAINERS_CONF=str(ROOT / "tests" / "image" / "containers.conf"))

    def __call__(self, *args, check=True, input=None, **kwargs):
        done = subprocess.run([*self.base, *map(str, args)], capture_output=True, text=True,
                              env=self.env, input=input,
                              stdin=subprocess.DEVNULL if input is None else None, **kwargs)
        if check:
            assert done.returncode == 0, f"podman {args}:\n{done.stdout}\n{done.stderr}"
        return done


@pytest.fixture(scope="session")
def podman(podman_ready, request):
    build_dir = Path(request.config.getoption("--build-dir")).resolve()
    return Podman(build_dir / "image-store")


# Debian's docker.io; another docker client on the PATH may speak a newer API.
DOCKERD = "/usr/sbin/dockerd"
DOCKER = "/usr/bin/docker"


class Docker:
    """A Docker daemon of the tests' own: its own data root, no bridge and no
    iptables rules (the containers use the host's network), cgroupfs, and a
    socket nothing else uses; stopped by its PID, its folder removed."""

    def __init__(self):
        # Short: the socket's path must fit a sockaddr_un.
        self.folder = Path(tempfile.mkdtemp(prefix="kit-docker-"))
        self.socket = self.folder / "docker.sock"
        with open(self.folder / "dockerd.log", "wb") as log:
            self.daemon = subprocess.Popen(
                [DOCKERD, "--data-root", self.folder / "data", "--exec-root", self.folder / "exec",
                 "--pidfile", self.folder / "dockerd.pid", "--host", f"unix://{self.socket}",
                 "--bridge=none", "--iptables=false", "--ip6tables=false",
                 "--exec-opt", "native.cgroupdriver=cgroupfs", "--storage-driver", "vfs"],
                stdout=log, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL,
                start_new_session=True)
        deadline = time.monotonic() + 60
        while self("version", check=False).returncode != 0:
            if self.daemon.poll() is not None or time.monotonic() > deadline:
                log = (self.folder / "dockerd.log").read_text(errors="replace")
                self.stop()
                raise RuntimeError(f"dockerd did not start:\n{log}")
            time.sleep(0.5)

    def __call__(self, *args, check=True, input=None, **kwargs):
        done = subprocess.run([DOCKER, "--host", f"unix://{self.socket}", *map(str, args)],
                              capture_output=True, text=True, input=input,
                              stdin=subprocess.DEVNULL if input is None else None, **kwargs)
        if check:
            assert done.returncode == 0, f"docker {args}:\n{done.stdout}\n{done.stderr}"
        return done

    def stop(self):
        if self.daemon.poll() is None:
            self.daemon.send_signal(signal.SIGTERM)
            try:
                self.daemon.wait(timeout=30)
            except subprocess.TimeoutExpired:
                self.daemon.kill()
                self.daemon.wait()
        # The daemon leaves its network namespace mounted in its folder.
        with open("/proc/self/mountinfo") as mounts:
            points = [line.split()[4] for line in mounts]
        for point in sorted((p for p in points if p.startswith(f"{self.folder}/")), reverse=True):
            subprocess.run(["umount", point], check=False)
        shutil.rmtree(self.folder, ignore_errors=True)


def binfmt_handles(arch):
    """Whether this kernel runs another architecture's programs through qemu."""
    return Path("/proc/sys/fs/binfmt_misc", f"qemu-{image.ARCHES[arch]['triplet'].split('-')[0]}").exists()


@pytest.fixture(scope="session")
def docker(image_ready, request, arch):
    reasons = []
    if not (Path(DOCKERD).exists() and Path(DOCKER).exists()):
        reasons.append("Debian's docker.io is missing (scripts/setup.sh installs it)")
    if arch != "amd64" and not binfmt_handles(arch):
        reasons.append(f"this kernel has no qemu binfmt handler to run {arch} containers")
    if reasons:
        if os.environ.get("CI") == "true" and arch == "amd64":
            pytest.fail("Docker is not tried: " + "; ".join(reasons) + "; CI must try it")
        pytest.skip("Docker is not tried: " + "; ".join(reasons))
    engine = Docker()
    yield engine
    engine.stop()


@pytest.fixture(scope="session", params=["podman", "docker"])
def engine(request):
    """podman, then Docker, each with a store of the tests' own."""
    return request.getfixturevalue(request.param)


@pytest.fixture(scope="session")
def loaded(engine, archive, arch):
    """The name the README runs the image by, once the engine's load has
    named it; the store holds nothing else (Docker's is new each run)."""
    podman = isinstance(engine, Podman)
    if podman:
        engine("rm", "--all", "--force")
        engine("rmi", "--all", "--force")
    name = f"{KIT_NAME}:{image.image_tag(archive[2], arch)}"
    done = engine("load", "-i", archive[0])
    # podman shows in full the name Docker gives the image.
    shown = f"docker.io/library/{name}" if podman else name
    assert done.stdout.strip().endswith(f"Loaded image: {shown}"), done.stdout
    yield name
    if podman:
        engine("rmi", "--all", "--force", check=False)


@pytest.fixture(scope="session")
def mariadb(image_ready):
    """A fresh server that reports itself as 5.7, so that provisioning also
    runs the schema file from the image's working directory."""
    server = servers.MariaDB(root_password=ROOT_PASSWORD, version="5.7.44-log")
    yield server
    server.stop()


@pytest.fixture(scope="session")
def redis(image_ready):
    server = servers.Redis(password=REDIS_PASSWORD)
    yield server
    server.stop()


@pytest.fixture(scope="session")
def tls_server(image_ready, tmp_path_factory):
    """A server that takes only TLS, its certificate signed by a throwaway
    authority; yields (server, the authority's certificate)."""
    signed = servers.ca_signed_certificate(str(tmp_path_factory.mktemp("ca")))
    server = servers.MariaDB(root_password=ROOT_PASSWORD, extra_args=[
        f"--ssl-key={signed.key}", f"--ssl-cert={signed.cert}", "--require-secure-transport=ON"])
    yield server, Path(signed.ca)
    server.stop()
