"""The kit folder as `cmake --install` lays it out, the tarball and the .deb
that cpack makes of it, and the installed package's programs at work."""

import hashlib
import json
import os
import re
import shutil
import subprocess
import tarfile
from pathlib import Path

import pytest

import servers

ROOT = Path(__file__).resolve().parents[2]

PACKAGE = "tarvex-setup-kit"
DEB_FOLDER = Path("/opt/tarvex-setup-kit")
# The .deb's settings file, a conffile; the folder's assets/setting.json
# links to it.
SETTINGS = Path("/etc/tarvex-setup-kit/setting.json")
# Where the kit's files go: what an operator may already have there is theirs.
KIT_FOLDERS = (DEB_FOLDER, SETTINGS.parent)
KIT = {  # path in the kit folder: mode
    "01_Quarmet": 0o755,
    "02_Sollvane": 0o755,
    "tarvex_sivra.sql": 0o644,
    "README.txt": 0o644,
    "assets/setting.json": 0o644,
    # What relinking the programs against a changed Connector/C takes.
    "relink/relink.sh": 0o755,
    "relink/README.txt": 0o644,
    "relink/01_Quarmet/main.cpp.o": 0o644,
    "relink/02_Sollvane/main.cpp.o": 0o644,
    **{f"relink/lib/lib{name}.a": 0o644
       for name in ("kit_common", "kit_net", "kit_mysql", "kit_initialiser", "kit_envcheck",
                    "mariadbclient", "hiredis")},
}
# The notices of what the programs have compiled in, as this machine's Debian
# packages give them: path in the kit folder: the file it is a copy of. The
# C and C++ runtime's and OpenSSL's are those of the sources the static
# toolchain was built from (runtime_notices).
NOTICES = {
    "licenses/fmt-copyright.txt": Path("/usr/share/doc/libfmt-dev/copyright"),
    "licenses/nlohmann-json-copyright.txt": Path("/usr/share/doc/nlohmann-json3-dev/copyright"),
    "licenses/mariadb-connector-c-copyright.txt": Path("/usr/share/doc/libmariadb-dev/copyright"),
    "licenses/hiredis-copyright.txt": Path("/usr/share/doc/libhiredis-dev/copyright"),
    "licenses/LGPL-2.1.txt": Path("/usr/share/common-licenses/LGPL-2.1"),
    "licenses/Apache-2.0.txt": Path("/usr/share/common-licenses/Apache-2.0"),
}
RUNTIME_NOTICES = {"licenses/musl-copyright.txt": "musl-copyright.txt",
                   "licenses/llvm-runtime-copyright.txt": "llvm-toolchain-14-copyright.txt",
                   "licenses/openssl-copyright.txt": "openssl-copyright.txt"}
KIT.update({name: 0o644 for name in [*NOTICES, *RUNTIME_NOTICES, "licenses/SOURCES.txt",
                                      "licenses/tls-on-first-use.patch"]})
# The Kubernetes example, as packaging/kubernetes/ holds it.
EXAMPLE = {f"kubernetes/{p.name}": p for p in sorted((ROOT / "packaging" / "kubernetes").glob("*.yaml"))}
KIT.update({name: 0o644 for name in EXAMPLE})
SAMPLES = {"tarvex_sivra.sql": ROOT / "initialiser" / "tarvex_sivra.sql",
           "assets/setting.json": ROOT / "envcheck" / "assets" / "setting.json", **EXAMPLE}
ENVCHECK_OK = "01-MySQL 连接成功!!!\n02-Redis 连接成功!!!\n检测 tarvex_service TQ-Web-API 服务运行时环境成功!!!\n"


def notices(build_dir):
    cache = (build_dir / "CMakeCache.txt").read_text()
    runtime = Path(re.search(r"^KIT_STATIC_RUNTIME_DIR:PATH=(.*)$", cache, re.MULTILINE).group(1))
    return {**NOTICES, **{name: runtime / "notices" / file for name, file in RUNTIME_NOTICES.items()}}


def run(*args, **kwargs):
    done = subprocess.run([str(a) for a in args], capture_output=True, text=True, **kwargs)
    assert done.returncode == 0, f"{args} failed:\n{done.stdout}\n{done.stderr}"
    return done.stdout


# The static runtime relinking takes (relink/runtime/): its archives and start
# files differ in name by architecture, so these stand for the rest.
RUNTIME = ("TARGET", "sysroot/usr/lib/libc.a", "sysroot/usr/lib/rcrt1.o", "sysroot/usr/lib/libc++.a",
           "sysroot/usr/lib/libc++abi.a", "sysroot/usr/lib/libunwind.a",
           "sysroot/usr/lib/libssl.a", "sysroot/usr/lib/libcrypto.a")


def kit_files(files):
    """The kit's files but relink/runtime/'s, after checking that those hold
    what a link needs, each readable by all."""
    runtime = {name[len("relink/runtime/"):]: mode for name, mode in files.items()
               if name.startswith("relink/runtime/")}
    assert set(RUNTIME) <= set(runtime), sorted(runtime)
    assert any(name.startswith("clang/lib/linux/libclang_rt.builtins-") for name in runtime), runtime
    assert set(runtime.values()) == {0o644}, runtime
    return {name: mode for name, mode in files.items() if not name.startswith("relink/runtime/")}


def folder_files(folder):
    return {p.relative_to(folder).as_posix(): p.stat().st_mode & 0o777
            for p in folder.rglob("*") if p.is_file() and not p.is_symlink()}


def test_install_lays_out_kit_folder(build_dir, tmp_path):
    kit = tmp_path / "kit"
    run("cmake", "--install", build_dir, "--prefix", kit)
    assert kit_files(folder_files(kit)) == KIT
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
    assert kit_files({m.name.split("/", 1)[1]: m.mode for m in members}) == KIT


def test_tarball_readme_names_the_programs_architecture(packages, target):
    with tarfile.open(only(packages, f"{PACKAGE}-*.tar.gz")) as tar:
        (readme,) = [m for m in tar.getmembers() if m.name.endswith("/README.txt")
                     and m.name.count("/") == 1]
        text = tar.extractfile(readme).read().decode()
    hosts = {None: "an x86-64 host", "aarch64-linux-musl": "an arm64 (aarch64) host"}
    assert [h for h in hosts.values() if h in text.replace("\n", " ")] == [hosts[target]], text


@pytest.fixture(scope="module")
def deb(packages):
    if not shutil.which("dpkg-deb"):
        pytest.skip("dpkg-deb is missing: the .deb is checked on Debian only")
    found = sorted(packages.glob(f"{PACKAGE}_*.deb"))
    if not found:
        pytest.skip("cpack made no .deb: dpkg-shlibdeps (package dpkg-dev) was missing at configure")
    return found[0]


def test_tarball_and_deb_carry_notices_and_sources(packages, deb, build_dir, tmp_path):
    with tarfile.open(only(packages, f"{PACKAGE}-*.tar.gz")) as tar:
        tar.extractall(tmp_path / "tarball")
    run("dpkg-deb", "-x", deb, tmp_path / "deb")
    folders = {"tarball": next((tmp_path / "tarball").iterdir()),
               "deb": inside(tmp_path / "deb", DEB_FOLDER)}
    for artifact, folder in folders.items():
        for name, original in notices(build_dir).items():
            assert (folder / name).read_bytes() == original.read_bytes(), (artifact, name)
        sources = (folder / "licenses" / "SOURCES.txt").read_text()
        for package in ("mariadb-connector-c", "hiredis", "musl", "llvm-runtime", "openssl", "fmt",
                        "nlohmann-json"):
            entry = re.search(rf"^{package}\n  licence: .+\n  notice:  {package}-copyright.txt\n"
                              rf"  source:  Debian source package (\S+) (\S+)\n", sources, re.MULTILINE)
            assert entry, (artifact, package, sources)
        assert "no licence" in sources, artifact


def test_deb_holds_kit_folder_under_opt_and_settings_under_etc(deb, tmp_path):
    entries = {}
    for line in run("dpkg-deb", "-c", deb).splitlines():
        perms, owner, _size, _date, _time, path = line.split(None, 5)
        assert owner == "root/root", line
        if not perms.startswith("d") and not path.startswith(f".{DEB_FOLDER}/relink/runtime/"):
            entries[path] = perms
    folder = {f".{DEB_FOLDER}/{name}": "-rwxr-xr-x" if mode == 0o755 else "-rw-r--r--"
              for name, mode in KIT.items() if name != "assets/setting.json"}
    assert entries == {
        **folder,
        f".{DEB_FOLDER}/assets/setting.json -> {SETTINGS}": "lrwxrwxrwx",
        f".{SETTINGS}": "-rw-------",  # it will hold the passwords
        f"./usr/share/doc/{PACKAGE}/copyright": "-rw-r--r--",
        f"./usr/share/doc/{PACKAGE}/changelog.gz": "-rw-r--r--",
        f"./usr/share/lintian/overrides/{PACKAGE}": "-rw-r--r--",
    }
    assert run("dpkg-deb", "-I", deb, "conffiles").split() == [str(SETTINGS)]
    run("dpkg-deb", "-x", deb, tmp_path)
    assert inside(tmp_path, SETTINGS).read_bytes() == SAMPLES["assets/setting.json"].read_bytes()


# The copyright file's names (DEP-5) for the licences that the packaging
# rules record in SPDX.
DEP5_NAMES = {"LGPL-2.1-or-later": "LGPL-2.1+", "BSD-3-Clause": "BSD-3-Clause", "MIT": "Expat",
              "Zlib": "Zlib", "Apache-2.0": "Apache-2.0",
              "Apache-2.0 WITH LLVM-exception": "Apache-2.0 with LLVM-exception"}


def test_deb_copyright_names_every_library_compiled_in(deb, build_dir, tmp_path):
    run("dpkg-deb", "-x", deb, tmp_path)
    text = (tmp_path / "usr/share/doc" / PACKAGE / "copyright").read_text()
    paragraphs = [dict(re.findall(r"^(\S+): ?(.*)$", p, re.MULTILINE)) for p in text.split("\n\n")]
    (programs,) = [p for p in paragraphs if p.get("Files") == "01_Quarmet 02_Sollvane"]
    named = programs["License"].split(" and ")
    compiled_in = [line.split("|")[1]
                   for line in (build_dir / "packaging" / "components.txt").read_text().splitlines()
                   if line]
    for licence in compiled_in:
        assert DEP5_NAMES[licence] in named, (licence, programs["License"])
    # Each name has its text in a paragraph of its own.
    texts = {p["License"] for p in paragraphs if "Files" not in p and "License" in p}
    assert set(named) <= texts, named


# Tags that would mean the programs were built without Debian's hardening.
def unhardened(tag):
    return tag.startswith("hardening-") or tag == "binary-has-unneeded-section"


def test_lintian_accepts_deb(deb, build_dir):
    if not shutil.which("lintian"):
        pytest.skip("lintian is missing: scripts/setup.sh installs it")
    cache = (build_dir / "CMakeCache.txt").read_text()
    if re.search(r"^KIT_(SANITIZE|FUZZ):BOOL=ON$", cache, re.MULTILINE):
        pytest.skip("the sanitizers' build makes no package that ships: lintian checks the release build's")
    done = subprocess.run(["lintian", "--fail-on", "error,warning", "--display-info", deb],
                          capture_output=True, text=True)
    tags = re.findall(r"^([EWI]): \S+: (\S+)", done.stdout, re.MULTILINE)
    flagged = [(kind, tag) for kind, tag in tags if kind in "EW" or unhardened(tag)]
    assert (done.returncode, flagged) == (0, []), f"lintian:\n{done.stdout}{done.stderr}"


def test_deb_depends_on_nothing_and_recommends_the_ca_bundle(deb):
    """The programs are static: any Debian installs the package as it is, and
    tls=true finds the CA bundle that ca-certificates keeps."""
    fields = run("dpkg-deb", "-f", deb, "Depends", "Pre-Depends", "Recommends").strip()
    assert fields == "Recommends: ca-certificates", fields


def test_relink_folder_links_the_shipped_programs(packages, tmp_path):
    """relink/relink.sh, given the kit's own Connector/C, makes the programs
    the tarball ships, byte for byte, with Debian's clang and lld for either
    architecture."""
    with tarfile.open(only(packages, f"{PACKAGE}-*.tar.gz")) as tar:
        tar.extractall(tmp_path)
    kit = next(tmp_path.iterdir())
    run("sh", kit / "relink" / "relink.sh", "", tmp_path / "relinked")
    for program in ("01_Quarmet", "02_Sollvane"):
        assert (tmp_path / "relinked" / program).read_bytes() == (kit / program).read_bytes(), program


def apt_get(*args, cwd=None):
    env = dict(os.environ, DEBIAN_FRONTEND="noninteractive")
    return run("apt-get", "-y", "-q", "-o", "DPkg::Lock::Timeout=120", *args, env=env, cwd=cwd)


def dpkg_status():
    """dpkg's word for the package on this host: "installed", "config-files",
    ..., with its version, or "" when dpkg has never heard of it."""
    done = subprocess.run(["dpkg-query", "-W",
                           "-f=${db:Status-Status} ${Version}", PACKAGE],
                          capture_output=True, text=True)
    return done.stdout.strip() if done.returncode == 0 else ""


def host_kit():
    """Everything of the kit on this host: dpkg's record of the package and
    each path in the kit's folder, with its type, mode and content."""
    paths = {}
    for top in KIT_FOLDERS:
        for path in [top, *sorted(top.rglob("*"))] if top.exists() or top.is_symlink() else []:
            info = path.lstat()
            if path.is_symlink():
                paths[str(path)] = ("link", os.readlink(path))
            elif path.is_dir():
                paths[str(path)] = ("dir", info.st_mode & 0o7777)
            else:
                paths[str(path)] = ("file", info.st_mode & 0o7777,
                                    hashlib.sha256(path.read_bytes()).hexdigest())
    status = dpkg_status()
    if status.startswith("not-installed"):
        status = ""
    return {"dpkg": status, "paths": paths}


class HostInstall:
    """The .deb installed on this host with apt-get, which also brings the
    runtime packages it depends on."""

    root = Path("/")

    def __init__(self, deb):
        self.deb = deb

    def install(self):
        apt_get("install", f"./{self.deb.name}", cwd=self.deb.parent)

    def remove(self):
        apt_get("remove", PACKAGE)

    def purge(self):
        apt_get("purge", PACKAGE)

    def clean_up(self):
        left = host_kit()
        if left["dpkg"] or left["paths"]:
            apt_get("purge", PACKAGE)


class ThrowawayInstall:
    """The .deb installed with dpkg into a root of its own, whose database
    knows nothing else: the runtime packages are the host's, so its
    dependencies are left unchecked, and so is the architecture of a cross
    build's package, which that database does not know."""

    def __init__(self, deb, root):
        self.deb = deb
        self.root = root
        (root / "var/lib/dpkg/info").mkdir(parents=True)
        (root / "var/lib/dpkg/updates").mkdir()
        (root / "var/lib/dpkg/status").touch()

    def dpkg(self, *args):
        run("dpkg", f"--root={self.root}", "--force-depends", "--force-architecture", *args)

    def install(self):
        self.dpkg("--install", self.deb)

    def remove(self):
        self.dpkg("--remove", PACKAGE)

    def purge(self):
        self.dpkg("--purge", PACKAGE)

    def clean_up(self):
        pass


def kit_install(deb, scratch, capsys):
    """Where this run may install the .deb. A kit already on the host, as a
    package (even one removed with its settings kept) or as a folder put there
    by hand, belongs to the operator: installing over it would replace it and
    the purge at the end would take its settings with it."""
    before = host_kit()
    if not before["dpkg"] and not before["paths"]:
        return HostInstall(deb)
    found = (f"package {PACKAGE} ({before['dpkg']})" if before["dpkg"]
             else "files in " + ", ".join(str(f) for f in KIT_FOLDERS if f.exists()))
    with capsys.disabled():
        print(f"\nThis host already holds {found}: it is left alone, and the .deb is "
              f"installed into the throwaway root {scratch} instead.")
    return ThrowawayInstall(deb, scratch)


def inside(root, path):
    return root / Path(path).relative_to("/")


def dummy_package(folder):
    """A stand-in for an operator's earlier kit package: another version, whose
    settings file is a conffile."""
    tree = folder / "dummy"
    (tree / "DEBIAN").mkdir(parents=True)
    (tree / "DEBIAN/control").write_text(
        f"Package: {PACKAGE}\nVersion: 0.9\nArchitecture: all\n"
        "Maintainer: Kit Tests <kit-tests@example.org>\nDescription: stand-in for an earlier kit\n")
    (tree / "DEBIAN/conffiles").write_text(f"{SETTINGS}\n")
    settings = inside(tree, SETTINGS)
    settings.parent.mkdir(parents=True)
    settings.write_text("{}\n")
    deb = folder / "dummy.deb"
    run("dpkg-deb", "--root-owner-group", "-b", tree, deb)
    return deb


OPERATOR_SETTINGS = '{"mySqlConnectStr": "edited by the operator"}\n'


def prepare_host(state, folder):
    """Puts an operator's kit on the host as `state` says; returns how to
    take it away again."""
    if state == "nothing":
        return lambda: None
    if state == "folder copied by hand":
        (DEB_FOLDER / "assets").mkdir(parents=True)
        (DEB_FOLDER / "assets/setting.json").write_text(OPERATOR_SETTINGS)
        return lambda: shutil.rmtree(DEB_FOLDER)
    dummy = dummy_package(folder)
    apt_get("install", f"./{dummy.name}", cwd=dummy.parent)
    SETTINGS.write_text(OPERATOR_SETTINGS)
    if state == "removed, settings kept":
        apt_get("remove", PACKAGE)
    return lambda: apt_get("purge", PACKAGE)


@pytest.fixture
def as_root():
    if os.geteuid() != 0:
        pytest.skip("installing the .deb needs root")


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


@pytest.mark.parametrize("host_state", ["nothing", "installed, settings edited",
                                        "removed, settings kept", "folder copied by hand"])
def test_installed_deb_runs_from_a_copy_of_its_folder(as_root, deb, servers_for_kit, runner,
                                                      tmp_path, capsys, host_state):
    if host_state != "nothing" and (host_kit()["dpkg"] or host_kit()["paths"]):
        pytest.skip(f"this host holds {PACKAGE} already: the row 'nothing' shows that it is "
                    "left alone, and this row would have to replace it")
    mariadb, redis = servers_for_kit
    take_away = prepare_host(host_state, tmp_path)
    try:
        before = host_kit()
        kit_deb = kit_install(deb, tmp_path / "root", capsys)
        try:
            run_installed_kit(kit_deb, mariadb, redis, tmp_path / "kit", runner)
        finally:
            kit_deb.clean_up()
        assert host_kit() == before
    finally:
        take_away()


def copy_kit(root, folder, kit):
    """Copies the installed folder as an operator would (cp -rL): the link to
    the settings file becomes a copy of the file it names in that root."""
    shutil.copytree(folder, kit, symlinks=True)
    for path in kit.rglob("*"):
        if path.is_symlink():
            target = Path(os.readlink(path))
            source = inside(root, target) if target.is_absolute() else path.parent / target
            path.unlink()
            shutil.copyfile(source, path)


def run_installed_kit(kit_deb, mariadb, redis, kit, runner):
    kit_deb.install()
    root = kit_deb.root
    folder = inside(root, DEB_FOLDER)
    settings = inside(root, SETTINGS)
    assert kit_files(folder_files(folder)) == {n: m for n, m in KIT.items() if n != "assets/setting.json"}
    assert os.readlink(folder / "assets/setting.json") == str(SETTINGS)
    assert settings.read_bytes() == SAMPLES["assets/setting.json"].read_bytes()
    copy_kit(root, folder, kit)
    assert kit_files(folder_files(kit)) == KIT

    initialiser = subprocess.run(
        [*runner, "./01_Quarmet", "-port", str(mariadb.port), "-passwd", "kit root",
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
    envcheck = subprocess.run([*runner, "./02_Sollvane"], cwd=kit, capture_output=True, text=True,
                              timeout=60)
    assert (envcheck.returncode, envcheck.stdout, envcheck.stderr) == (0, ENVCHECK_OK, "")

    # Settings edited in place are a conffile's: a removal keeps them and a
    # new install finds them again; only the purge deletes them.
    settings.write_text(OPERATOR_SETTINGS)
    kit_deb.remove()
    assert not folder.exists()
    assert settings.read_text() == OPERATOR_SETTINGS
    kit_deb.install()
    assert settings.read_text() == OPERATOR_SETTINGS
    assert os.readlink(folder / "assets/setting.json") == str(SETTINGS)
    kit_deb.purge()
    assert not folder.exists() and not settings.parent.exists()
