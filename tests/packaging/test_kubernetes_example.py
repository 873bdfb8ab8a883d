"""The Kubernetes example in packaging/kubernetes/, read as YAML: it runs the
image scripts/release.sh makes, the programs where the image has them, the
settings mounted where 02_Sollvane reads them, and the passwords from the
Secrets it defines, never written into the manifests; and the check in front
of 01_Quarmet run against a real server."""

import os
import re
import subprocess
from pathlib import Path

import image
import pytest
import servers
import yaml

ROOT = Path(__file__).resolve().parents[2]

EXAMPLE = ROOT / "packaging" / "kubernetes"
PLACEHOLDER = "CHANGE-ME"


@pytest.fixture(scope="module")
def documents():
    found = [d for path in sorted(EXAMPLE.glob("*.yaml")) for d in yaml.safe_load_all(path.read_text())]
    assert found, f"no manifest in {EXAMPLE}"
    return found


@pytest.fixture(scope="module")
def version(build_dir):
    cache = (build_dir / "CMakeCache.txt").read_text()
    return re.search(r"^CMAKE_PROJECT_VERSION:STATIC=(.+)$", cache, re.M).group(1)


def of_kind(documents, kind):
    return [d for d in documents if d["kind"] == kind]


def pod_spec(document):
    return document["spec"]["template"]["spec"]


def kit_containers(documents):
    """(pod spec, container, whether an init container) for each container of
    the kit's image."""
    for document in documents:
        if "template" not in document.get("spec", {}):
            continue
        spec = pod_spec(document)
        for init, key in ((True, "initContainers"), (False, "containers")):
            for container in spec.get(key, []):
                if image.KIT_NAME in container["image"].rsplit("/", 1)[-1]:
                    yield spec, container, init


def secrets(documents):
    return {d["metadata"]["name"]: d.get("stringData", {}) for d in of_kind(documents, "Secret")}


def test_job_runs_01_quarmet_and_an_init_container_02_sollvane(documents):
    jobs = of_kind(documents, "Job")
    assert [c["command"] for j in jobs for c in pod_spec(j)["containers"]] == [["01_Quarmet"]]
    assert all(pod_spec(j)["restartPolicy"] == "Never" for j in jobs)
    for deployment in of_kind(documents, "Deployment"):
        spec = pod_spec(deployment)
        assert [c["command"] for c in spec["initContainers"]] == [["02_Sollvane"]]
        assert spec["containers"], "an init container needs the service behind it"


def test_kit_containers_run_the_released_image_as_its_user(documents, version):
    found = list(kit_containers(documents))
    assert len(found) == 2
    for spec, container, _ in found:
        # The one name in a registry over both architectures' images, as the
        # README's manifest commands make it.
        assert container["image"].rsplit("/", 1)[-1] == f"{image.KIT_NAME}:{version}"
        context = spec["securityContext"]
        assert (context["runAsUser"], context["runAsGroup"]) == (image.USER_ID, image.USER_ID)
        assert context["runAsNonRoot"] is True
        # Found on the image's PATH: the kit folder.
        assert container["command"][0] in ("01_Quarmet", "02_Sollvane")


def test_settings_are_mounted_where_02_sollvane_reads_them(documents):
    for spec, container, _ in kit_containers(documents):
        if container["command"] != ["02_Sollvane"]:
            continue
        volumes = {v["name"]: v for v in spec["volumes"]}
        mounts = [m for m in container["volumeMounts"]
                  if m["mountPath"] == f"/{image.WORKDIR}/assets"]
        assert len(mounts) == 1, container["volumeMounts"]
        source = volumes[mounts[0]["name"]]
        kind = "secret" if "secret" in source else "configMap"
        items = source[kind].get("items")
        # The folder must end up holding setting.json, whatever the key.
        assert items is None or any(i["path"] == "setting.json" for i in items), items
        if kind == "secret":
            stored = secrets(documents)[source["secret"]["secretName"]]
            assert "setting.json" in stored or any(i["key"] in stored for i in items or [])
            # Readable by the pod's group only, which is the image's user's.
            assert source["secret"]["defaultMode"] & 0o007 == 0
            assert spec["securityContext"]["fsGroup"] == image.USER_ID


def test_passwords_come_from_the_example_secrets(documents):
    stored = secrets(documents)
    for _, container, _ in kit_containers(documents):
        env = {e["name"]: e for e in container.get("env", [])}
        for name, variable in env.items():
            ref = variable["valueFrom"]["secretKeyRef"]
            assert ref["key"] in stored[ref["name"]], ref
        args = container.get("args", [])
        for option in ("-passwd", "-userpasswd"):
            if option in args:
                value = args[args.index(option) + 1]
                assert re.fullmatch(r"\$\((\w+)\)", value) and value[2:-1] in env, (option, value)
    # The manifests hold placeholders where passwords go, nothing else.
    for values in stored.values():
        for key, value in values.items():
            if "password" in key:
                assert value == PLACEHOLDER, key
            if key == "setting.json":
                assert PLACEHOLDER in value and "90817263" not in value


def job_gate(documents):
    """The Job's init container in front of 01_Quarmet, and 01_Quarmet."""
    (job,) = of_kind(documents, "Job")
    spec = pod_spec(job)
    (gate,) = spec["initContainers"]
    (quarmet,) = spec["containers"]
    return gate, quarmet


def test_job_gate_names_the_server_01_quarmet_provisions(documents):
    gate, quarmet = job_gate(documents)
    env = {e["name"]: e for e in gate["env"]}
    args = quarmet["args"]
    assert env["MYSQL_HOST"]["value"] == args[args.index("-host") + 1]
    assert env["MYSQL_PORT"]["value"] == args[args.index("-port") + 1]
    # Root's password from the same Secret, never on the command line.
    assert env["MYSQL_PWD"]["valueFrom"]["secretKeyRef"] == {"name": "tarvex-mysql",
                                                             "key": "root-password"}
    assert gate["command"][:2] == ["sh", "-c"]


@pytest.fixture(scope="module")
def gate_server():
    server = servers.MariaDB(root_password="gate root")
    yield server
    server.stop()


@pytest.mark.parametrize("database, root_password, passes", [
    (False, "gate root", True),
    (True, "gate root", False),   # 01_Quarmet would drop the account and stop
    (False, "not the password", False),
])
def test_job_gate_lets_01_quarmet_run_only_on_a_server_without_the_database(
        documents, gate_server, tmp_path, database, root_password, passes):
    """The init container's script, run with this machine's sh and MariaDB
    client as the client image runs it."""
    gate, _ = job_gate(documents)
    gate_server.sql("DROP DATABASE IF EXISTS tarvex_sivra; DROP USER IF EXISTS 'tarvex_sivra'@'%'")
    if database:
        gate_server.sql("CREATE DATABASE tarvex_sivra; "
                        "CREATE USER 'tarvex_sivra'@'%' IDENTIFIED BY 'service pw'; "
                        "GRANT ALL PRIVILEGES ON tarvex_sivra.* TO 'tarvex_sivra'@'%'")
    env = {"PATH": os.environ["PATH"], "HOME": str(tmp_path), "MYSQL_HOST": "127.0.0.1",
           "MYSQL_PORT": str(gate_server.port), "MYSQL_PWD": root_password}
    done = subprocess.run(gate["command"], env=env, capture_output=True, text=True, timeout=60)
    assert (done.returncode == 0) == passes, done.stderr
    if database:
        assert "already has the database tarvex_sivra" in done.stderr
        # The running service keeps its login.
        assert gate_server.sql("SELECT 1", user="tarvex_sivra", password="service pw") == [["1"]]
    for secret in ("gate root", "not the password"):
        assert secret not in done.stdout + done.stderr
