#!/usr/bin/env python3
"""Makes the kit's container image, an OCI archive, from the release's
tarball and files of Debian's own packages.

    image.py --arch ARCH --kit TARBALL --deb CA-CERTIFICATES.deb --deb TZDATA.deb OUT.oci.tar

The image has no base: its one layer holds the kit folder as the tarball
unpacks it, at /opt/tarvex-setup-kit (the working directory), and of
Debian's packages only what the programs read: the certificate authorities
of ca-certificates as one bundle where tls=true looks first, the time-zone
database of tzdata, and each package's copyright file. The programs are
static (no loader, no shared library: the image has none, and refuses a
program that needs one). It runs as uid and gid 10001, which /etc/passwd
and /etc/group name.

The .deb files are the versions inputs.lock names, fetched and checked by
the caller (scripts/inputs.sh deb NAME all prints where each is); this
script fetches nothing. Every time in the archive is SOURCE_DATE_EPOCH and every list is
in name order: the same tarball and packages give the same bytes. Beside
the OCI layout the archive holds a manifest.json as `docker save` writes
it, which older docker load needs. Both name the image
tarvex-setup-kit:VERSION-ARCH (tarvex-setup-kit:1.0.0-amd64).

--origins FILE writes, as JSON, the version of each package and, for every
file of the image, where it came from: a package's name, "kit" for the kit
folder, "image" for the files made here. packaging/sbom.py puts that in the
image's bill of materials."""

import argparse
import datetime
import gzip
import hashlib
import io
import json
import os
import posixpath
import struct
import subprocess
import sys
import tarfile
from pathlib import Path

KIT_NAME = "tarvex-setup-kit"
WORKDIR = "opt/" + KIT_NAME
USER_ID = 10001
# What a container runs when given no command: the check, as an init
# container in front of the service runs it.
DEFAULT_COMMAND = ["02_Sollvane"]
# Each architecture the image is made for: Debian's name, the GNU triplet
# (whose first piece names the tarball's architecture), and the platform the
# image declares.
ARCHES = {
    "amd64": {"triplet": "x86_64-linux-gnu", "platform": {"architecture": "amd64", "os": "linux"}},
    "arm64": {"triplet": "aarch64-linux-gnu",
              "platform": {"architecture": "arm64", "os": "linux", "variant": "v8"}},
}
# The packages the image takes files from. Both are the same for every
# architecture: the arm64 image holds the same files beside its own programs.
PACKAGES = ["ca-certificates", "tzdata"]
ARCH_ALL = {"ca-certificates", "tzdata"}
CA_BUNDLE = "etc/ssl/certs/ca-certificates.crt"
CA_SOURCE = "usr/share/ca-certificates/"
ZONEINFO = "usr/share/zoneinfo/"


def fail(message):
    raise SystemExit(f"image.py: {message}")


def sha256(data):
    return hashlib.sha256(data).hexdigest()


def given_debs(paths):
    """{package: (version, path)} of the .deb files given, which must be
    exactly the image's packages."""
    found = {}
    for path in paths:
        fields = subprocess.run(["dpkg-deb", "-f", str(path), "Package", "Version"], check=True,
                                capture_output=True, text=True).stdout
        package = version = None
        for line in fields.splitlines():
            key, _, value = line.partition(": ")
            if key == "Package":
                package = value.strip()
            elif key == "Version":
                version = value.strip()
        if package not in PACKAGES or package in found:
            fail(f"{path.name} is not one of the packages the image takes ({', '.join(PACKAGES)}), "
                 "or is given twice")
        found[package] = (version, path)
    missing = [p for p in PACKAGES if p not in found]
    if missing:
        fail(f"no .deb given for {', '.join(missing)}")
    return found


def deb_members(path):
    """{path: (TarInfo, bytes or None)} of a .deb's file system tree."""
    data = subprocess.run(["dpkg-deb", "--fsys-tarfile", str(path)], check=True,
                          capture_output=True).stdout
    members = {}
    with tarfile.open(fileobj=io.BytesIO(data)) as tar:
        for member in tar.getmembers():
            name = posixpath.normpath(member.name.removeprefix("./"))
            if name == ".":
                continue
            content = tar.extractfile(member).read() if member.isfile() else None
            members[name] = (member, content)
    return members


def elf_needs(data):
    """The interpreter (or None) and the DT_NEEDED names of a 64-bit
    little-endian ELF file."""
    if data[:4] != b"\x7fELF" or data[4] != 2 or data[5] != 1:
        fail("the programs must be 64-bit little-endian ELF files")
    phoff, = struct.unpack_from("<Q", data, 0x20)
    phentsize, phnum = struct.unpack_from("<HH", data, 0x36)
    interpreter, dynamic, loads = None, None, []
    for i in range(phnum):
        kind, _, offset, vaddr, _, filesz, _, _ = struct.unpack_from(
            "<IIQQQQQQ", data, phoff + i * phentsize)
        if kind == 3:  # PT_INTERP
            interpreter = data[offset:offset + filesz].rstrip(b"\0").decode()
        elif kind == 2:  # PT_DYNAMIC
            dynamic = (offset, filesz)
        elif kind == 1:  # PT_LOAD
            loads.append((vaddr, offset, filesz))
    if dynamic is None:
        return interpreter, []
    needed, strtab = [], None
    for at in range(dynamic[0], dynamic[0] + dynamic[1], 16):
        tag, value = struct.unpack_from("<qQ", data, at)
        if tag == 0:
            break
        if tag == 1:
            needed.append(value)
        elif tag == 5:
            strtab = value
    if not needed:
        return interpreter, []
    # DT_STRTAB is an address: the segment that loads it says where it lies.
    base = next(offset + strtab - vaddr for vaddr, offset, size in loads
                if vaddr <= strtab < vaddr + size)
    names = [data[base + n:data.index(b"\0", base + n)].decode() for n in needed]
    return interpreter, names


class Tree:
    """The image's file system as it is put together: path -> (TarInfo,
    bytes or None, origin)."""

    def __init__(self):
        self.entries = {}

    def add(self, path, member, content, origin):
        member = member if member is not None else tarfile.TarInfo(path)
        self.entries[path] = (member, content, origin)

    def add_file(self, path, content, origin, mode=0o644):
        member = tarfile.TarInfo(path)
        member.size = len(content)
        member.mode = mode
        self.add(path, member, content, origin)


def own_files(tree):
    tree.add_file("etc/passwd", (f"root:x:0:0:root:/root:/usr/sbin/nologin\n"
                                 f"tarvex:x:{USER_ID}:{USER_ID}:set-up kit:/{WORKDIR}:/usr/sbin/nologin\n"
                                 ).encode(), "image")
    tree.add_file("etc/group", f"root:x:0:\ntarvex:x:{USER_ID}:\n".encode(), "image")


def ca_bundle(tree, members):
    """The trust store as update-ca-certificates makes it: every authority
    ca-certificates ships, in one file, where tls=true looks first."""
    names = sorted(p for p, (m, _) in members.items()
                   if p.startswith(CA_SOURCE) and p.endswith(".crt") and m.isfile())
    if not names:
        fail("ca-certificates holds no certificate")
    bundle = b"".join(c if c.endswith(b"\n") else c + b"\n"
                      for c in (members[n][1] for n in names))
    tree.add_file(CA_BUNDLE, bundle, "ca-certificates")


def kit_folder(tree, tarball):
    """The tarball's one folder, as the working directory; its programs must
    run without a loader, since the image has none."""
    with tarfile.open(tarball) as tar:
        programs = {}
        for member in tar.getmembers():
            top, _, rest = member.name.partition("/")
            if not rest:
                continue
            path = f"{WORKDIR}/{rest.rstrip('/')}"
            content = tar.extractfile(member).read() if member.isfile() else None
            tree.add(path, member, content, "kit")
            if rest in ("01_Quarmet", "02_Sollvane"):
                programs[rest] = content
    if len(programs) != 2:
        fail(f"{tarball} holds not both programs at the top of its folder")
    for name, content in sorted(programs.items()):
        interpreter, needed = elf_needs(content)
        if interpreter or needed:
            fail(f"{name} is not static (it needs {', '.join(filter(None, [interpreter, *needed]))}): "
                 f"the image has no loader and no shared library")


def debian_files(tree, debs):
    unpacked = {package: deb_members(debs[package][1]) for package in PACKAGES}
    ca_bundle(tree, unpacked["ca-certificates"])
    for path, (member, content) in unpacked["tzdata"].items():
        if path.startswith(ZONEINFO) and not member.isdir():
            tree.add(path, member, content, "tzdata")
    for package in PACKAGES:
        path = f"usr/share/doc/{package}/copyright"
        entry = unpacked[package].get(path)
        if entry is None or not entry[0].isfile():
            fail(f"{package} holds no /{path}")
        tree.add(path, entry[0], entry[1], package)


def normal(member, path, epoch):
    member = tarfile.TarInfo(path) if member is None else member
    copy = tarfile.TarInfo(path)
    copy.type = member.type
    copy.linkname = member.linkname
    copy.size = member.size if member.isfile() else 0
    copy.mode = member.mode
    copy.mtime = epoch
    copy.uid = copy.gid = 0
    copy.uname = copy.gname = "root"
    return copy


def layer_tar(tree, epoch):
    """The layer, uncompressed: every entry and every folder above one, in
    name order. The working directory is the kit's user's."""
    paths = set(tree.entries)
    for path in list(paths):
        parent = posixpath.dirname(path)
        while parent:
            paths.add(parent)
            parent = posixpath.dirname(parent)
    out = io.BytesIO()
    with tarfile.open(fileobj=out, mode="w", format=tarfile.GNU_FORMAT) as tar:
        for path in sorted(paths):
            member, content, _ = tree.entries.get(path, (None, None, None))
            if member is None:
                member = tarfile.TarInfo(path)
                member.type = tarfile.DIRTYPE
                member.mode = 0o755
            info = normal(member, path, epoch)
            tar.addfile(info, io.BytesIO(content) if info.isfile() else None)
    return out.getvalue()


def gzipped(data):
    out = io.BytesIO()
    with gzip.GzipFile(filename="", mode="wb", fileobj=out, mtime=0, compresslevel=6) as packed:
        packed.write(data)
    return out.getvalue()


def canonical(value):
    return json.dumps(value, sort_keys=True, separators=(",", ":"), ensure_ascii=False).encode()


def descriptor(media_type, data, **extra):
    return {"mediaType": media_type, "digest": f"sha256:{sha256(data)}", "size": len(data), **extra}


def image_tag(version, arch):
    """A tag per architecture: loading both images into one engine keeps
    both, and a registry takes them side by side under one index."""
    return f"{version}-{arch}"


def image_archive(arch, tree, debs, version, commit, epoch):
    created = datetime.datetime.fromtimestamp(epoch, datetime.timezone.utc).strftime(
        "%Y-%m-%dT%H:%M:%SZ")
    layer = layer_tar(tree, epoch)
    packed = gzipped(layer)
    labels = {
        "org.opencontainers.image.title": KIT_NAME,
        "org.opencontainers.image.version": version,
        "org.opencontainers.image.revision": commit,
        "org.opencontainers.image.created": created,
    }
    config = {
        "created": created,
        **ARCHES[arch]["platform"],
        "config": {
            "User": f"{USER_ID}:{USER_ID}",
            "Env": [f"PATH=/{WORKDIR}"],
            "WorkingDir": f"/{WORKDIR}",
            "Cmd": DEFAULT_COMMAND,
            "Labels": labels,
        },
        "rootfs": {"type": "layers", "diff_ids": [f"sha256:{sha256(layer)}"]},
        "history": [{"created": created, "created_by": "packaging/image.py: the kit folder "
                     "and files of Debian's " + ", ".join(
                         f"{p} {debs[p][0]}" for p in PACKAGES)}],
    }
    config_data = canonical(config)
    manifest = {
        "schemaVersion": 2,
        "mediaType": "application/vnd.oci.image.manifest.v1+json",
        "config": descriptor("application/vnd.oci.image.config.v1+json", config_data),
        "layers": [descriptor("application/vnd.oci.image.layer.v1.tar+gzip", packed)],
        "annotations": labels,
    }
    manifest_data = canonical(manifest)
    tag = image_tag(version, arch)
    reference = f"{KIT_NAME}:{tag}"
    index = {
        "schemaVersion": 2,
        "mediaType": "application/vnd.oci.image.index.v1+json",
        "manifests": [descriptor("application/vnd.oci.image.manifest.v1+json", manifest_data,
                                 platform=ARCHES[arch]["platform"],
                                 annotations={"org.opencontainers.image.ref.name": tag,
                                              "io.containerd.image.name": f"docker.io/library/{reference}"})],
    }
    blobs = {sha256(d): d for d in (config_data, packed, manifest_data)}
    docker = [{"Config": f"blobs/sha256/{sha256(config_data)}", "RepoTags": [reference],
               "Layers": [f"blobs/sha256/{sha256(packed)}"]}]
    files = {"oci-layout": canonical({"imageLayoutVersion": "1.0.0"}),
             "index.json": canonical(index), "manifest.json": canonical(docker),
             **{f"blobs/sha256/{h}": d for h, d in blobs.items()}}
    out = io.BytesIO()
    with tarfile.open(fileobj=out, mode="w", format=tarfile.GNU_FORMAT) as tar:
        for folder in ("blobs", "blobs/sha256"):
            info = tarfile.TarInfo(folder)
            info.type, info.mode, info.mtime = tarfile.DIRTYPE, 0o755, epoch
            info.uname = info.gname = "root"
            tar.addfile(info)
        for name in sorted(files):
            info = tarfile.TarInfo(name)
            info.size, info.mode, info.mtime = len(files[name]), 0o644, epoch
            info.uname = info.gname = "root"
            tar.addfile(info, io.BytesIO(files[name]))
    return out.getvalue()


def read_archive(path):
    """(the image's regular files as {path: bytes}, its config) of an
    archive this script made."""
    with tarfile.open(path) as tar:
        def blob(digest):
            return tar.extractfile("blobs/sha256/" + digest.split(":", 1)[1]).read()
        index = json.loads(tar.extractfile("index.json").read())
        manifest = json.loads(blob(index["manifests"][0]["digest"]))
        config = json.loads(blob(manifest["config"]["digest"]))
        files = {}
        for layer in manifest["layers"]:
            with tarfile.open(fileobj=io.BytesIO(blob(layer["digest"])), mode="r:gz") as inner:
                for member in inner.getmembers():
                    if member.isfile():
                        files[member.name] = inner.extractfile(member).read()
    return files, config


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--arch", default="amd64", choices=sorted(ARCHES))
    parser.add_argument("--kit", type=Path, help="the release's tarball of the kit folder")
    parser.add_argument("--deb", type=Path, action="append", default=[],
                        help="a .deb the image takes files from (each of its packages once)")
    parser.add_argument("--version", help="the kit's version (from the tarball's name if not given)")
    parser.add_argument("--commit", default=os.environ.get("KIT_SOURCE_COMMIT", "unknown"))
    parser.add_argument("--origins", type=Path, help="where to write what each file came from")
    parser.add_argument("out", type=Path)
    args = parser.parse_args()
    if not args.kit or not args.deb:
        parser.error("--kit and --deb are needed")
    version = args.version or args.kit.name[len(KIT_NAME) + 1:].split("-", 1)[0]
    epoch = int(os.environ["SOURCE_DATE_EPOCH"])
    tree = Tree()
    kit_folder(tree, args.kit)
    debs = given_debs(args.deb)
    debian_files(tree, debs)
    own_files(tree)
    args.out.write_bytes(image_archive(args.arch, tree, debs, version, args.commit, epoch))
    if args.origins:
        args.origins.write_bytes(canonical({
            "packages": {p: debs[p][0] for p in PACKAGES},
            "files": {p: o for p, (m, _, o) in sorted(tree.entries.items()) if m.isfile()},
        }))


if __name__ == "__main__":
    sys.exit(main())
