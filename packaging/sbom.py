#!/usr/bin/env python3
"""Writes a CycloneDX 1.5 bill of materials (JSON) for one release artifact.

    sbom.py ARTIFACT COMPONENTS [ORIGINS] > ARTIFACT.cdx.json

ARTIFACT is the .deb, the tarball, the zip or the container image (an OCI
archive); COMPONENTS is the list the
packaging rules wrote beside the build (packaging/components.txt: one
"NAME|SPDX-LICENCE|SOURCE-PACKAGE SOURCE-VERSION" line per library compiled
into the programs). Beside it, packaging/source.txt names the commit the
build is of ("commit SHA", "url WHERE" when the source is published); the
bill names it as the kit's pedigree. The bill names the artifact with its
hash, the kit's version and commit, every file it
unpacks to with its hash, and each library with its version, licence, Debian
source package and, for Connector/C in the Windows programs, the patch the
kit applies. Everything in it derives from its inputs and SOURCE_DATE_EPOCH,
so the same artifact always gets the same bill.

For the image, ORIGINS is what packaging/image.py recorded of it: the
Debian packages its files were taken from, with their versions, and for
each file where it came from. The bill then names each of those packages
with the files of the image that came from it.
"""

import datetime
import hashlib
import io
import json
import os
import subprocess
import sys
import tarfile
import uuid
import zipfile
from pathlib import Path
from urllib.parse import quote

import image  # beside this script

ROOT = Path(__file__).resolve().parents[1]
KIT_NAME = "tarvex-setup-kit"
KIT_LICENCE = "no licence: all rights reserved"
# The kit's changes to Connector/C's source, by the name the artifacts carry
# them under in licenses/: the Windows build's and the Linux builds'.
PATCHES = [ROOT / "windows" / "schannel-failed-handshake.patch",
           ROOT / "packaging" / "tls-on-first-use.patch"]


def sha256(data):
    return hashlib.sha256(data).hexdigest()


def tar_files(tar):
    for member in tar.getmembers():
        if member.isfile():
            yield member.name, tar.extractfile(member).read()


def artifact_files(path):
    """(path inside, bytes) of every regular file the artifact unpacks to."""
    name = path.name
    if name.endswith(".zip"):
        with zipfile.ZipFile(path) as archive:
            return [(i.filename, archive.read(i)) for i in archive.infolist() if not i.is_dir()]
    if name.endswith(".tar.gz"):
        with tarfile.open(path) as tar:
            return list(tar_files(tar))
    if name.endswith(".oci.tar"):
        files, _ = image.read_archive(path)
        return list(files.items())
    if name.endswith(".deb"):
        data = subprocess.run(["dpkg-deb", "--fsys-tarfile", str(path)],
                              check=True, capture_output=True).stdout
        with tarfile.open(fileobj=io.BytesIO(data)) as tar:
            return [(n.removeprefix("./"), b) for n, b in tar_files(tar)]
    raise SystemExit(f"sbom.py: {path}: not a .deb, .tar.gz, .zip or .oci.tar")


def version_of(artifact):
    # tarvex-setup-kit_1.0.0_amd64.deb, tarvex-setup-kit-1.0.0-Linux.tar.gz,
    # tarvex-setup-kit-1.0.0-win64.zip, tarvex-setup-kit_1.0.0_amd64.oci.tar
    rest = artifact.name[len(KIT_NAME) + 1:]
    return rest.replace("_", "-").split("-", 1)[0]


def library(line, files):
    # NAME|LICENCE|SOURCE-PACKAGE VERSION, and the library's own version where
    # it is a part of a larger source package (zlib in Connector/C's).
    name, licence, source, *own = line.split("|")
    package, version = source.split(" ", 1)
    ref = f"library:{name}"
    component = {
        "type": "library",
        "bom-ref": ref,
        "name": name,
        "version": own[0] if own else version,
        "licenses": [{"expression": licence}] if " " in licence else [{"license": {"id": licence}}],
        "purl": f"pkg:deb/debian/{package}@{quote(version, safe='+.~-')}?arch=source",
        "description": f"built from the Debian source package {package} {version}",
    }
    applied = [patch for patch in PATCHES if any(p.endswith("/" + patch.name) for p, _ in files)]
    if name == "mariadb-connector-c" and applied:
        component["pedigree"] = {"patches": [{
            "type": "unofficial",
            "diff": {"text": {"content": patch.read_text()}, "url": f"licenses/{patch.name}"},
        } for patch in applied]}
    return component


# What each package taken into the image is, in CycloneDX's terms.
PACKAGE_TYPES = {"tzdata": "data", "ca-certificates": "data"}


def debian_packages(origins, arch):
    """A component for each Debian package the image took files from, its
    files as the places it occurs."""
    packages = []
    for package, version in sorted(origins["packages"].items()):
        located = sorted(p for p, o in origins["files"].items() if o == package)
        component = {
            "type": PACKAGE_TYPES.get(package, "library"),
            "bom-ref": f"deb:{package}",
            "name": package,
            "version": version,
            "purl": f"pkg:deb/debian/{package}@{quote(version, safe='+.~-')}"
                    f"?arch={'all' if package in image.ARCH_ALL else arch}",
            "description": f"files of the Debian package {package} {version}",
        }
        if located:
            component["evidence"] = {"occurrences": [{"location": p} for p in located]}
        packages.append(component)
    return packages


def architecture_of(artifact):
    # tarvex-setup-kit_1.0.0_amd64.oci.tar
    return artifact.name.removesuffix(".oci.tar").rsplit("_", 1)[-1]


def source_of(components_path):
    """The commit and the published address the build recorded, if any."""
    found = {}
    path = Path(components_path).with_name("source.txt")
    if path.exists():
        for line in path.read_text().splitlines():
            key, _, value = line.partition(" ")
            found[key] = value
    return found.get("commit", "unknown"), found.get("url", "")


def kit_source(commit, url):
    """The commit as the kit component's pedigree, and where the source is."""
    source = {"pedigree": {"commits": [{"uid": commit}]}}
    if url:
        source["externalReferences"] = [{"type": "vcs", "url": url}]
    return source


def bill(artifact, components, source=("unknown", ""), origins=None):
    files = sorted(artifact_files(artifact))
    digest = sha256(artifact.read_bytes())
    epoch = int(os.environ.get("SOURCE_DATE_EPOCH", "0"))
    stamp = datetime.datetime.fromtimestamp(epoch, datetime.timezone.utc)
    libraries = [library(line, files) for line in components if line]
    if origins is not None:
        libraries += debian_packages(origins, architecture_of(artifact))
    return {
        "bomFormat": "CycloneDX",
        "specVersion": "1.5",
        # The same artifact, the same bill: the serial number derives from it.
        "serialNumber": f"urn:uuid:{uuid.uuid5(uuid.NAMESPACE_URL, 'sha256:' + digest)}",
        "version": 1,
        "metadata": {
            "timestamp": stamp.strftime("%Y-%m-%dT%H:%M:%SZ"),
            "component": {
                "type": "container" if origins is not None else "application",
                "bom-ref": "artifact",
                "name": KIT_NAME,
                "version": version_of(artifact),
                "description": artifact.name,
                "licenses": [{"license": {"name": KIT_LICENCE}}],
                "hashes": [{"alg": "SHA-256", "content": digest}],
                **kit_source(*source),
            },
        },
        "components": libraries + [{
            "type": "file",
            "bom-ref": f"file:{path}",
            "name": path,
            "hashes": [{"alg": "SHA-256", "content": sha256(data)}],
        } for path, data in files],
        "dependencies": [{"ref": "artifact", "dependsOn": [c["bom-ref"] for c in libraries]}],
    }


def main():
    if len(sys.argv) not in (3, 4):
        raise SystemExit("usage: sbom.py ARTIFACT COMPONENTS [ORIGINS]")
    artifact = Path(sys.argv[1])
    components = Path(sys.argv[2]).read_text().splitlines()
    source = source_of(sys.argv[2])
    origins = json.loads(Path(sys.argv[3]).read_text()) if len(sys.argv) == 4 else None
    json.dump(bill(artifact, components, source, origins), sys.stdout, indent=2, ensure_ascii=False)
    sys.stdout.write("\n")


if __name__ == "__main__":
    main()
