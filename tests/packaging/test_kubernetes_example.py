"""The Kubernetes example in packaging/kubernetes/, read as YAML: it runs the
image scripts/release.sh makes, the programs where the image has them, the
settings mounted where 02_Sollvane reads them, and the passwords from the
Secrets it defines, never written into the manifests."""

import re
from pathlib import Path

import image
import pytest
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
        # The name and tag that podman load and docker load give the archive.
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
