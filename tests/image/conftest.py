"""The kit's container image, made by packaging/image.py from the tarball of
the build tree as scripts/release.sh makes it from the release's, loaded into
podman and run against throwaway servers on this host (the containers share
its network)."""

import json
import os
import shutil
import subprocess
import sys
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
    origins, and the kit's version. The Debian packages are kept in the
    build tree, so they are fetched once (apt-get download, as root)."""
    build_dir = Path(request.config.getoption("--build-dir")).resolve()
    out = tmp_path_factory.mktemp("image")
    run("cpack", "-G", "TGZ", "-B", out / "packages", cwd=build_dir)
    suffix = "" if arch == "amd64" else "-" + image.ARCHES[arch]["triplet"].split("-")[0]
    tarballs = sorted((out / "packages").glob(f"{KIT_NAME}-*-Linux{suffix}.tar.gz"))
    assert len(tarballs) == 1, tarballs
    version = tarballs[0].name[len(KIT_NAME) + 1:].split("-", 1)[0]
    made = out / f"{KIT_NAME}_{version}_{arch}.oci.tar"
    origins = out / "origins.json"
    run(sys.executable, ROOT / "packaging" / "image.py", "--arch", arch, "--kit", tarballs[0],
        "--debs", build_dir / "image-debs" / arch, "--origins", origins, made,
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


@pytest.fixture(scope="session")
def loaded(podman, archive, arch):
    """The name the README runs the image by, once podman load has named it
    as docker load does; the store holds nothing else."""
    podman("rm", "--all", "--force")
    podman("rmi", "--all", "--force")
    name = f"{KIT_NAME}:{image.image_tag(archive[2], arch)}"
    done = podman("load", "-i", archive[0])
    assert done.stdout.strip().endswith(f"Loaded image: docker.io/library/{name}"), done.stdout
    yield name
    podman("rmi", "--all", "--force", check=False)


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
def tls_server(podman_ready, tmp_path_factory):
    """A server that takes only TLS, its certificate signed by a throwaway
    authority; yields (server, the authority's certificate)."""
    signed = servers.ca_signed_certificate(str(tmp_path_factory.mktemp("ca")))
    server = servers.MariaDB(root_password=ROOT_PASSWORD, extra_args=[
        f"--ssl-key={signed.key}", f"--ssl-cert={signed.cert}", "--require-secure-transport=ON"])
    yield server, Path(signed.ca)
    server.stop()
