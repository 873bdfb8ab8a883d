"""The image as an operator gets it: what it holds and declares, and both
programs run in containers against servers outside them, with the settings
mounted where 02_Sollvane reads them."""

import io
import json
import os
import re
import subprocess
import sys
import tarfile
from pathlib import Path

import pytest
import yaml

import image
from conftest import (REDIS_PASSWORD, ROOT, ROOT_PASSWORD, TEST_PASSWORDS, USER_PASSWORD,
                      WORKDIR)

TIMESTAMP = r"\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} "
ENVCHECK_OK = "01-MySQL 连接成功!!!\n02-Redis 连接成功!!!\n检测 tarvex_service TQ-Web-API 服务运行时环境成功!!!\n"
LOAD_FAILED = "加载 assets/setting.json 配置文件失败: "
SAMPLE_SETTINGS = ROOT / "envcheck" / "assets" / "setting.json"
# A key as PEM holds it (OpenSSL's library holds the words alone).
PEM_KEY = re.compile(rb"-----BEGIN [A-Z ]*PRIVATE KEY-----\r?\n[A-Za-z0-9+/]")


@pytest.fixture(scope="session")
def contents(archive):
    return image.read_archive(archive[0])


def test_image_declares_a_non_root_user_and_the_kit_folder(contents, archive, arch):
    files, config = contents
    settings = config["config"]
    assert (config["architecture"], config["os"]) == (arch, "linux")
    assert settings["User"] == "10001:10001"
    assert settings["WorkingDir"] == WORKDIR
    assert settings["Env"] == [f"PATH={WORKDIR}"]
    assert settings["Cmd"] == ["02_Sollvane"]
    assert settings["Labels"]["org.opencontainers.image.version"] == archive[2]
    workdir = WORKDIR.lstrip("/")
    for name in ("01_Quarmet", "02_Sollvane", "tarvex_sivra.sql", "assets/setting.json"):
        assert f"{workdir}/{name}" in files, name
    # The Kubernetes example that runs it, as the source holds it.
    for example in (ROOT / "packaging" / "kubernetes").glob("*.yaml"):
        assert files[f"{workdir}/kubernetes/{example.name}"] == example.read_bytes(), example.name
    assert "tarvex:x:10001:10001:" in files["etc/passwd"].decode()
    assert "tarvex:x:10001:" in files["etc/group"].decode()


def test_image_and_its_bill_hold_no_secret(contents, bill):
    files, _ = contents
    listed = {c["name"]: c["hashes"][0]["content"] for c in bill["components"] if c["type"] == "file"}
    assert listed == {path: image.sha256(data) for path, data in files.items()}
    # The sample, not settings of a run; no key of any kind.
    assert files[f"{WORKDIR.lstrip('/')}/assets/setting.json"] == SAMPLE_SETTINGS.read_bytes()
    for path, data in files.items():
        assert not path.endswith((".key", ".p12", ".pfx")), path
        assert not PEM_KEY.search(data), path
        for password in TEST_PASSWORDS:
            assert password.encode() not in data, (path, password)


def test_bill_names_the_package_of_every_file_from_debian(bill, archive, arch):
    origins = json.loads(archive[1].read_text())
    packages = {c["name"]: c for c in bill["components"] if c.get("bom-ref", "").startswith("deb:")}
    assert set(packages) == set(origins["packages"])
    located = {}
    for name, component in packages.items():
        assert component["version"] == origins["packages"][name]
        assert component["purl"].endswith("?arch=" + ("all" if name in image.ARCH_ALL else arch))
        for occurrence in component.get("evidence", {}).get("occurrences", []):
            located[occurrence["location"]] = name
    from_debian = {p: o for p, o in origins["files"].items() if o not in ("kit", "image")}
    assert located == from_debian
    for path in ("etc/ssl/certs/ca-certificates.crt", "usr/share/doc/ca-certificates/copyright",
                 "usr/share/zoneinfo/Asia/Shanghai"):
        assert path in located, path


def test_image_holds_the_kit_trust_store_zones_and_users_only(archive, tmp_path):
    """The programs are static: no loader, no C library, no OpenSSL; besides
    the kit folder only what they read and the notices of what came from
    Debian."""
    root = tmp_path / "root"
    unpack(archive[0], root)
    workdir = WORKDIR.lstrip("/")
    rest = sorted(str(p.relative_to(root)) for p in root.rglob("*")
                  if not p.is_dir() or p.is_symlink())
    rest = [p for p in rest if not p.startswith((workdir + "/", image.ZONEINFO))]
    assert rest == ["etc/group", "etc/passwd", "etc/ssl/certs/ca-certificates.crt",
                    "usr/share/doc/ca-certificates/copyright", "usr/share/doc/tzdata/copyright"]
    assert b"-----BEGIN CERTIFICATE-----" in (root / image.CA_BUNDLE).read_bytes()


def fatal_message(done):
    """The fatal line without its date and time."""
    assert re.match(TIMESTAMP, done.stderr) and done.stderr.count("\n") == 1, done.stderr
    return done.stderr[20:-1]


def container(engine, loaded, program, *args, stdin=None, assets=None, volumes=(), env=()):
    """Runs a program of the image on the host's network; assets is a folder
    mounted as the working directory's assets/, as a Secret volume is."""
    options = ["--rm", "--network", "host"]
    arch = loaded.rsplit("-", 1)[-1]
    if arch != "amd64":
        # Named, the emulated platform draws no warning on standard error.
        options += ["--platform", f"linux/{arch}"]
    if stdin is not None:
        options.append("-i")
    if assets is not None:
        options += ["-v", f"{assets}:{WORKDIR}/assets:ro"]
    for volume in volumes:
        options += ["-v", volume]
    for variable in env:
        options += ["-e", variable]
    done = engine("run", *options, loaded, program, *args, input=stdin, check=False, timeout=120)
    for password in TEST_PASSWORDS:
        assert password not in done.stdout + done.stderr
    return done


def settings_folder(tmp_path, connect_str, redis):
    """A folder holding setting.json, readable by the image's user."""
    folder = tmp_path / "assets"
    folder.mkdir()
    (folder / "setting.json").write_text(json.dumps({
        "mySqlConnectStr": connect_str,
        "redisConfig": {"Host": "127.0.0.1", "Port": redis.port, "Db": 0, "Pass": REDIS_PASSWORD},
    }, ensure_ascii=False))
    folder.chmod(0o755)
    (folder / "setting.json").chmod(0o644)
    return folder


def quarmet(engine, loaded, server, password=ROOT_PASSWORD, stdin=None):
    return container(engine, loaded, "01_Quarmet", "-port", server.port, "-passwd", password,
                     "-userpasswd", USER_PASSWORD, stdin=stdin)


def test_programs_provision_a_server_and_check_the_new_account(engine, loaded, mariadb, redis,
                                                               tmp_path):
    # A fresh server for each engine.
    mariadb.sql("DROP DATABASE IF EXISTS tarvex_sivra; DROP USER IF EXISTS 'tarvex_sivra'@'%'")
    provisioned = quarmet(engine, loaded, mariadb)
    assert (provisioned.returncode, provisioned.stderr) == (0, ""), provisioned.stderr
    # A 5.7 server: the schema file is read from the image's working directory.
    assert provisioned.stdout.endswith("数据库表初始化成功!\n"), provisioned.stdout
    assert mariadb.sql("SHOW TABLES FROM tarvex_sivra")

    # The time zone comes from the image's zone files.
    assets = settings_folder(tmp_path, f"tarvex_sivra:{USER_PASSWORD}@tcp(127.0.0.1:{mariadb.port})"
                                       "/tarvex_sivra?charset=utf8mb4&parseTime=true&loc=Asia%2FShanghai",
                             redis)
    checked = container(engine, loaded, "02_Sollvane", assets=assets)
    assert (checked.returncode, checked.stdout, checked.stderr) == (0, ENVCHECK_OK, "")

    # Without a terminal the answer comes on standard input: none (a Job's
    # empty input) keeps the database, 1 replaces it.
    kept = quarmet(engine, loaded, mariadb)
    assert kept.returncode == 1
    assert kept.stdout.endswith("错误的输入(): EOF\n"), kept.stdout
    assert fatal_message(kept) == "数据库(tarvex_sivra)已存在, 即将退出, 请自行处理数据!"
    replaced = quarmet(engine, loaded, mariadb, stdin="1\n")
    assert (replaced.returncode, replaced.stderr) == (0, ""), replaced.stderr
    assert "Database 'tarvex_sivra' dropped (if existed).\n" in replaced.stdout


def test_refusals_end_with_the_programs_fatal_line(engine, loaded, mariadb, tmp_path):
    refused = quarmet(engine, loaded, mariadb, password="not the password")
    assert refused.returncode == 1
    assert fatal_message(refused).startswith(
        "MySQL连接测试失败: Error 1045 (28000): Access denied for user 'root'@")

    # A mounted folder without the file, as a Secret with another key gives.
    empty = tmp_path / "empty"
    empty.mkdir()
    empty.chmod(0o755)
    missing = container(engine, loaded, "02_Sollvane", assets=empty)
    assert (missing.returncode, missing.stdout) == (1, "")
    assert fatal_message(missing) == LOAD_FAILED + "open assets/setting.json: No such file or directory"


def test_tls_true_trusts_the_store_of_the_image(engine, loaded, redis, tls_server, tmp_path):
    server, ca = tls_server
    assets = settings_folder(tmp_path, f"root:{ROOT_PASSWORD}@tcp(127.0.0.1:{server.port})/?tls=true",
                             redis)
    refused = container(engine, loaded, "02_Sollvane", assets=assets)
    assert (refused.returncode, refused.stdout) == (1, ""), refused.stderr
    assert fatal_message(refused).startswith("MySQL 连接测试失败: TLS/SSL error: "), refused.stderr

    # An operator's own authority, mounted where OpenSSL looks.
    ca.chmod(0o644)
    trusted = container(engine, loaded, "02_Sollvane", assets=assets,
                        volumes=[f"{ca}:/etc/ssl/certs/ca-certificates.crt:ro"])
    assert (trusted.returncode, trusted.stdout, trusted.stderr) == (0, ENVCHECK_OK, "")


def played_deployment(tmp_path, loaded, assets):
    """The example's Deployment as podman 4.3 plays it: its init container
    as it ships, the settings from a host folder (kube play panics on a
    secret volume), the pod on the host's network, where the servers
    listen, and a stand-in service that prints the usage text. Under
    restartPolicy Always podman restarts a failed init container at once
    and without end, so the copy says Never."""
    document = yaml.safe_load((ROOT / "packaging" / "kubernetes" /
                               "service-deployment.yaml").read_text())
    pod = document["spec"]["template"]["spec"]
    pod["volumes"] = [{"name": volume["name"], "hostPath": {"path": str(assets), "type": "Directory"}}
                      for volume in pod["volumes"]]
    pod["hostNetwork"] = True
    pod["restartPolicy"] = "Never"
    name = f"docker.io/library/{loaded}"
    for init in pod["initContainers"]:
        init["image"] = name
    (service,) = pod["containers"]
    service.update(image=name, command=["01_Quarmet", "-help"])
    manifest = tmp_path / "deployment.yaml"
    manifest.write_text(yaml.safe_dump(document))
    return manifest


def pod_containers(podman, ended=()):
    """{container name in the manifest: (its state, its log)}, once those
    named in ended have ended."""
    found = {}
    for listed in json.loads(podman("ps", "--all", "--format", "json").stdout):
        (name,) = listed["Names"]
        if listed.get("IsInfra") or name.endswith("-infra"):
            continue
        short = name.rsplit("-", 1)[-1]
        if short in ended:
            podman("wait", name, timeout=60)
        log = podman("logs", name)
        found[short] = (podman("inspect", "--format", "{{.State.Status}}", name).stdout.strip(),
                        log.stdout + log.stderr)
    return found


@pytest.mark.parametrize("engine", ["podman"], indirect=True)  # kube play is podman's
@pytest.mark.parametrize("root_password, starts", [(ROOT_PASSWORD, True),
                                                   ("not the password", False)])
def test_init_container_starts_the_service_only_after_a_passing_check(
        kube_ready, engine, loaded, mariadb, redis, tmp_path, root_password, starts):
    assets = settings_folder(tmp_path, f"root:{root_password}@tcp(127.0.0.1:{mariadb.port})/mysql",
                             redis)
    manifest = played_deployment(tmp_path, loaded, assets)
    played = engine("kube", "play", manifest, check=False, timeout=300)
    try:
        assert (played.returncode == 0) == starts, played.stderr
        containers = pod_containers(engine, ended=["service"] if starts else [])
        for _, log in containers.values():
            assert not any(p in log for p in TEST_PASSWORDS)
        if starts:
            assert containers["service"][0] == "exited", containers
            assert containers["service"][1].startswith("Usage of 01_Quarmet:"), containers
        else:
            assert "init container" in played.stderr, played.stderr
            # The service was made and never started; the check's log holds
            # its fatal line.
            assert containers["service"][0] == "created", containers
            log = containers["sollvane"][1]
            assert re.fullmatch(TIMESTAMP + re.escape("MySQL 连接测试失败: Error 1045 (28000): "
                                                      "Access denied for user 'root'@") + r".+\n",
                                log), log
    finally:
        engine("kube", "down", manifest, check=False)


def unpack(archive, folder):
    """The image's layers written under folder, links as they are."""
    with tarfile.open(archive) as tar:
        def blob(digest):
            return tar.extractfile("blobs/sha256/" + digest.split(":", 1)[1]).read()
        index = json.loads(tar.extractfile("index.json").read())
        manifest = json.loads(blob(index["manifests"][0]["digest"]))
        for layer in manifest["layers"]:
            with tarfile.open(fileobj=io.BytesIO(blob(layer["digest"])), mode="r:gz") as inner:
                for member in inner.getmembers():
                    path = folder / member.name
                    if member.isdir():
                        path.mkdir(parents=True, exist_ok=True)
                    elif member.issym():
                        path.parent.mkdir(parents=True, exist_ok=True)
                        path.symlink_to(member.linkname)
                    elif member.isfile():
                        path.parent.mkdir(parents=True, exist_ok=True)
                        path.write_bytes(inner.extractfile(member).read())
                        path.chmod(member.mode)


def in_image_root(root):
    """Enters the unpacked image as a container would: its root, working
    directory and user."""
    def enter():
        os.chroot(root)
        os.chdir(WORKDIR)
        os.setgroups([])
        os.setgid(image.USER_ID)
        os.setuid(image.USER_ID)
    return enter


def test_programs_run_from_the_images_own_files(archive, runner, redis, tls_server, tmp_path):
    """The image's files are all its programs need: run in a root made of its
    unpacked layer as its user (under the emulator, with the layer as the
    place it looks for files first, for another architecture), 02_Sollvane
    trusts the bundle where tls=true looks and reads the zone from the
    image's zone files."""
    server, ca = tls_server
    root = tmp_path / "root"
    unpack(archive[0], root)
    kit = root / WORKDIR.lstrip("/")
    # An operator's own authority in place of Debian's: a store found
    # elsewhere would not trust the server.
    (root / image.CA_BUNDLE).write_bytes(ca.read_bytes())
    settings = settings_folder(tmp_path, f"root:{ROOT_PASSWORD}@tcp(127.0.0.1:{server.port})/mysql"
                                         "?tls=true&parseTime=true&loc=Asia%2FShanghai", redis)
    (kit / "assets" / "setting.json").write_bytes((settings / "setting.json").read_bytes())
    env = {"PATH": WORKDIR}
    if runner:
        checked = subprocess.run([*runner, "-L", str(root), str(kit / "02_Sollvane")], cwd=kit,
                                 env=env, capture_output=True, text=True, timeout=120)
    else:
        checked = subprocess.run([f"{WORKDIR}/02_Sollvane"], preexec_fn=in_image_root(root),
                                 env=env, capture_output=True, text=True, timeout=120)
    assert (checked.returncode, checked.stdout, checked.stderr) == (0, ENVCHECK_OK, "")


def test_image_refuses_programs_that_need_a_loader(tmp_path):
    """A build linked against shared libraries would start nowhere in the
    image: refused before any package is read."""
    kit = tmp_path / "tarvex-setup-kit-1.0.0-Linux"
    kit.mkdir()
    for program in ("01_Quarmet", "02_Sollvane"):
        (kit / program).write_bytes(Path(sys.executable).resolve().read_bytes())
    tarball = tmp_path / f"{kit.name}.tar.gz"
    with tarfile.open(tarball, "w:gz") as tar:
        tar.add(kit, arcname=kit.name)
    debs = tmp_path / "debs"
    done = subprocess.run([sys.executable, ROOT / "packaging" / "image.py", "--kit", tarball,
                           "--deb", debs / "ca-certificates.deb", "--deb", debs / "tzdata.deb",
                           tmp_path / "out.oci.tar"], capture_output=True,
                          text=True, env=dict(os.environ, SOURCE_DATE_EPOCH="0"))
    assert done.returncode != 0
    assert done.stderr.startswith("image.py: 01_Quarmet is not static (it needs /lib"), done.stderr
    assert not debs.exists() and not (tmp_path / "out.oci.tar").exists()
