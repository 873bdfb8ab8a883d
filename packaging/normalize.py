#!/usr/bin/env python3
"""Rewrites a .tar.gz, .zip or .deb that cpack made so that only its content
decides its bytes: members in name order, every time SOURCE_DATE_EPOCH,
owners root, no time stamp in the gzip headers, and for the .deb the same
for its two inner archives and fixed headers in its ar container.

    normalize.py ARTIFACT...

cpack packs in the order the file system lists a folder, which differs
between file systems, and gives the .deb's container members the modes its
umask allows; both would make the same commit differ between two hosts."""

import gzip
import io
import os
import sys
import tarfile
import time
import zipfile
from pathlib import Path

EPOCH = int(os.environ["SOURCE_DATE_EPOCH"])


def normal_tar(data):
    """The bytes of a gzip-compressed tar, rewritten."""
    out = io.BytesIO()
    with tarfile.open(fileobj=io.BytesIO(data), mode="r:gz") as source:
        members = sorted(source.getmembers(), key=lambda m: m.name)
        with gzip.GzipFile(filename="", mode="wb", fileobj=out, mtime=0, compresslevel=9) as packed:
            with tarfile.open(fileobj=packed, mode="w", format=tarfile.GNU_FORMAT) as tar:
                for member in members:
                    member.mtime = EPOCH
                    member.uid = member.gid = 0
                    member.uname = member.gname = "root"
                    member.pax_headers = {}
                    content = source.extractfile(member) if member.isfile() else None
                    tar.addfile(member, content)
    return out.getvalue()


def normal_zip(path):
    out = io.BytesIO()
    stamp = time.gmtime(EPOCH)[:6]
    with zipfile.ZipFile(path) as source, zipfile.ZipFile(out, "w") as packed:
        for info in sorted(source.infolist(), key=lambda i: i.filename):
            member = zipfile.ZipInfo(info.filename, date_time=stamp)
            member.create_system = 3  # Unix: the modes below mean what they say
            member.external_attr = info.external_attr
            member.compress_type = zipfile.ZIP_DEFLATED
            packed.writestr(member, source.read(info), compresslevel=9)
    return out.getvalue()


def ar_members(data):
    assert data.startswith(b"!<arch>\n"), "not an ar archive"
    at = 8
    while at < len(data):
        header = data[at:at + 60]
        name = header[:16].decode().rstrip().rstrip("/")
        size = int(header[48:58])
        yield name, data[at + 60:at + 60 + size]
        at += 60 + size + (size % 2)


def normal_deb(path):
    out = [b"!<arch>\n"]
    for name, content in ar_members(path.read_bytes()):
        if name.endswith(".tar.gz"):
            content = normal_tar(content)
        header = f"{name:<16}{EPOCH:<12}{0:<6}{0:<6}{100644:<8}{len(content):<10}`\n"
        out += [header.encode(), content, b"\n" if len(content) % 2 else b""]
    return b"".join(out)


def main():
    for name in sys.argv[1:]:
        path = Path(name)
        if path.name.endswith(".tar.gz"):
            data = normal_tar(path.read_bytes())
        elif path.suffix == ".zip":
            data = normal_zip(path)
        elif path.suffix == ".deb":
            data = normal_deb(path)
        else:
            raise SystemExit(f"normalize.py: {path}: not a .tar.gz, .zip or .deb")
        path.write_bytes(data)


if __name__ == "__main__":
    main()
