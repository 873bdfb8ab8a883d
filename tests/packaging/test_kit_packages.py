"""The kit folder as `cmake --install` lays it out, the tarball and the .deb
that cpack makes of it, and the installed package's programs at work."""

import json
import os
import re
import shutil
import subprocess
import sys
import tarfile
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "scripts"))

import servers  # noqa: E402

PACKAGE = "tarvex-setup-kit"
DEB_FOLDER = Path("/opt/tarvex-setup-kit")
KIT = {  # path in the kit folder: mode
    "01_Quarmet": 0o755,
    "02_Sollvane": 0o755,
    "tarvex_sivra.sql": 0o644,
    "README.txt": 0o644,
    "assets/setting.json": 0o644,
}
SAMPLES = {"tarvex_sivra.sql": ROOT / "initialiser" / "tarvex_sivra.sql",
           "assets/setting.json": ROOT / "envcheck" / "assets" / "setting.json"}
ENVCHECK_OK = "01-MySQL 连接成功!!!\n02-Redis 连接成功!!!\n检测 tarvex_service TQ-Web-API 服务运行时环境成功!!!\n"


def run(*args, **kwargs):
    done = subprocess.run([str(a) for a in args], capture_output=True, text=True, **kwargs)
    assert done.returncode == 0, f"{args} failed:\n{done.stdout}\n{done.stderr}"
    return done.stdout


def folder_files(folder):
    return {p.relative_to(folder).as_posix(): p.stat().st_mode & 0o777
            for p in folder.rglob("*") if p.is_file()}


def test_install_lays_out_kit_folder(build_dir, tmp_path):
    kit = tmp_path / "kit"
    run("cmake", "--install", build_dir, "--prefix", kit)
    assert folder_files(kit) == KIT
    for name, source in SAMPLES.items():
        assert (kit / name).read_bytes() == source.read_bytes(), name


@pytest.fixture(scope="module")
def packages(build_dir, tmp_path_factory):
    """Runs cpack with the build's own generators; returns its output folder."""
    out = tmp_path_factory.mktemp("packages")
    run("cpack", "-B", out, cwd=build_dir)
    return out


def only(folder, pattern):
    found = sorted(folder.glob(pattern))
    assert len(found) == 1, f"{pattern} in {folder}: {found}"
    return found[0]


def test_tarball_holds_kit_folder(packages):
    with tarfile.open(only(packages, f"{PACKAGE}-*.tar.gz")) as tar:
        members = [m for m in tar.getmembers() if m.isfile()]
    tops = {m.name.split("/", 1)[0] for m in members}
    assert len(tops) == 1 and tops.pop().startswith(PACKAGE + "-")
    assert {m.name.split("/", 1)[1]: m.mode for m in members} == KIT


@pytest.fixture(scope="module")
def deb(packages):
    if not shutil.which("dpkg-deb"):
        pytest.skip("dpkg-deb is missing: the .deb is checked on Debian only")
    found = sorted(packages.glob(f"{PACKAGE}_*.deb"))
    if not found:
        pytest.skip("cpack made no .deb: dpkg-shlibdeps (package dpkg-dev) was missing at configure")
    return found[0]


def test_deb_holds_kit_folder_under_opt(deb):
    files = {}
    for line in run("dpkg-deb", "-c", deb).splitlines():
        perms, owner, _size, _date, _time, path = line.split(None, 5)
        assert owner == "root/root", line
        if not perms.startswith("d"):
            files[path] = perms
    prefix = f".{DEB_FOLDER}/"
    expected = {prefix + name: "-rwxr-xr-x" if mode == 0o755 else "-rw-r--r--"
                for name, mode in KIT.items()}
    assert files == expected
    assert run("dpkg-deb", "-I", deb, "conffiles").split() == [f"{DEB_FOLDER}/assets/setting.json"]


def linked_packages(program):
    """The Debian packages that own the shared libraries a program names."""
    needed = re.findall(r"\(NEEDED\).*\[(.+)\]", run("readelf", "-d", program))
    assert needed, program
    owners = {}
    for soname in needed:
        listed = run("dpkg-query", "-S", f"*/{soname}")
        owners[soname] = {line.split(":", 1)[0] for line in listed.splitlines()}
    return owners


def test_deb_depends_on_every_linked_library(deb, build_dir):
    depends = run("dpkg-deb", "-f", deb, "Depends").strip()
    named = {alt.split("(")[0].strip()
             for item in depends.split(",") for alt in item.split("|") if alt.strip()}
    for program in ("01_Quarmet", "02_Sollvane"):
        for soname, owners in linked_packages(build_dir / program).items():
            assert owners & named, f"{program} needs {soname} ({owners}); Depends: {depends}"
    assert {"libmariadb3", "libhiredis0.14"} <= named, depends


def apt_get(*args, cwd=None):
    env = dict(os.environ, DEBIAN_FRONTEND="noninteractive")
    return run("apt-get", "-y", "-q", "-o", "DPkg::Lock::Timeout=120", *args, env=env, cwd=cwd)


def installed():
    done = subprocess.run(["dpkg-query", "-W", "-f=${Status}", PACKAGE],
                          capture_output=True, text=True)
    return done.returncode == 0 and "installed" in done.stdout.split()


@pytest.fixture
def as_root():
    if os.geteuid() != 0:
        pytest.skip("installing the .deb with apt-get needs root")


@pytest.fixture
def servers_for_kit():
    mariadb = servers.MariaDB(root_password="kit root", version="5.7.44-log")
    try:
        redis = servers.Redis(password="kit redis")
    except Exception:
        mariadb.stop()
        raise
    yield mariadb, redis
    redis.stop()
    mariadb.stop()


def test_installed_deb_runs_from_a_copy_of_its_folder(as_root, deb, servers_for_kit, tmp_path):
    mariadb, redis = servers_for_kit
    apt_get("install", f"./{deb.name}", cwd=deb.parent)
    try:
        assert folder_files(DEB_FOLDER) == KIT
        kit = tmp_path / "kit"
        shutil.copytree(DEB_FOLDER, kit)

        initialiser = subprocess.run(
            ["./01_Quarmet", "-port", str(mariadb.port), "-passwd", "kit root",
             "-userpasswd", "kit user"],
            cwd=kit, input="", capture_output=True, text=True, timeout=60)
        assert initialiser.returncode == 0, initialiser.stderr
        assert initialiser.stdout.endswith("数据库表初始化成功!\n"), initialiser.stdout
        assert mariadb.sql("SHOW TABLES FROM tarvex_sivra")

        setting_path = kit / "assets" / "setting.json"
        setting = json.loads(setting_path.read_text())
        setting["mySqlConnectStr"] = (setting["mySqlConnectStr"]
                                      .replace("90817263", "kit user")
                                      .replace("127.0.0.1:3306", f"127.0.0.1:{mariadb.port}"))
        setting["redisConfig"].update(Port=redis.port, Pass="kit redis")
        setting_path.write_text(json.dumps(setting, ensure_ascii=False))
        envcheck = subprocess.run(["./02_Sollvane"], cwd=kit, capture_output=True, text=True,
                                  timeout=60)
        assert (envcheck.returncode, envcheck.stdout, envcheck.stderr) == (0, ENVCHECK_OK, "")

        # The settings file is a conffile: a removal keeps it, a purge does not.
        apt_get("remove", PACKAGE)
        assert folder_files(DEB_FOLDER) == {"assets/setting.json": 0o644}
        apt_get("purge", PACKAGE)
        assert not DEB_FOLDER.exists()
    finally:
        if installed() or DEB_FOLDER.exists():
            apt_get("purge", PACKAGE)
