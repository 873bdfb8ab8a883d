#!/usr/bin/env python3
"""Writes a release's corresponding source: one .tar.gz from which
scripts/release.sh --from-sources builds the same release with no network.

    sources.py --kit DIR --files LIST --inputs DIR --version VERSION OUT.tar.gz

It unpacks to tarvex-setup-kit-VERSION-sources/, which holds:

    kit/          the kit's source at the commit: the files LIST names (one
                  path a line, relative to DIR)
    inputs.lock   the lock the release was built with (kit/'s own)
    libraries/NAME_VERSION/
                  each Debian source package compiled in: its .dsc and tree/,
                  the source as built (Debian's patches applied, cut to the
                  paths the lock names)
    debs/         the .deb files the build takes files from
    SOURCE        the commit and SOURCE_DATE_EPOCH the release was built with
    README.txt    what this is and how to build from it

--inputs DIR is a folder laid out as libraries/ and debs/ above (the
machine's cache of the inputs, or an unpacked archive). Names are in order,
every time is SOURCE_DATE_EPOCH, owners are root, modes are 0644 or 0755 (as
the file's execute bit says) and gzip writes no name or time: the same inputs
give the same bytes."""

import argparse
import gzip
import io
import os
import sys
import tarfile
from pathlib import Path

KIT_NAME = "tarvex-setup-kit"

README = """tarvex_service TQ-Web-API set-up kit {version}: the corresponding source
==========================================================================

Everything its release was built from, at commit {commit}:
the kit's own source (kit/), the lock that names every outside input
(inputs.lock), the source of each library compiled into the programs as it
was built, with its Debian .dsc (libraries/), and the Debian packages whose
files the build takes as they are (debs/).

Build the release from it, with no network:

    kit/scripts/release.sh --from-sources {archive} [DIST]

(run it from an unpacked copy of kit/, or from any checkout of the kit:
the archive's own scripts do the build). It gives the same bytes as the
release, on a Debian 12 machine with the packages that kit/scripts/setup.sh
installs.
"""


def fail(message):
    raise SystemExit(f"sources.py: {message}")


class Writer:
    def __init__(self, tar, top, epoch):
        self.tar, self.top, self.epoch = tar, top, epoch
        self.dirs = set()

    def _info(self, name, kind, mode, size=0, link=""):
        info = tarfile.TarInfo(f"{self.top}/{name}" if name else self.top)
        info.type, info.mode, info.size, info.linkname = kind, mode, size, link
        info.mtime, info.uid, info.gid, info.uname, info.gname = self.epoch, 0, 0, "root", "root"
        return info

    def _parents(self, name):
        parts = name.split("/")[:-1]
        for i in range(len(parts) + 1):
            folder = "/".join(parts[:i])
            if folder not in self.dirs:
                self.dirs.add(folder)
                self.tar.addfile(self._info(folder, tarfile.DIRTYPE, 0o755))

    def data(self, name, content, executable=False):
        self._parents(name)
        info = self._info(name, tarfile.REGTYPE, 0o755 if executable else 0o644, len(content))
        self.tar.addfile(info, io.BytesIO(content))

    def path(self, name, path):
        """A file, a link or a folder's whole tree, in name order."""
        if path.is_symlink():
            self._parents(name)
            self.tar.addfile(self._info(name, tarfile.SYMTYPE, 0o777, link=os.readlink(path)))
        elif path.is_dir():
            self._parents(name + "/x")
            for child in sorted(path.iterdir(), key=lambda p: p.name):
                self.path(f"{name}/{child.name}", child)
        elif path.is_file():
            self.data(name, path.read_bytes(), os.access(path, os.X_OK))
        else:
            fail(f"{path} is neither a file, a link nor a folder")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--kit", type=Path, required=True)
    parser.add_argument("--files", type=Path, required=True)
    parser.add_argument("--inputs", type=Path, required=True)
    parser.add_argument("--version", required=True)
    parser.add_argument("out", type=Path)
    args = parser.parse_args()
    epoch = int(os.environ["SOURCE_DATE_EPOCH"])
    commit = os.environ.get("KIT_SOURCE_COMMIT", "unknown")
    top = f"{KIT_NAME}-{args.version}-sources"
    names = sorted({line for line in args.files.read_text().splitlines() if line})
    libraries = sorted(p for p in (args.inputs / "libraries").iterdir() if p.is_dir())
    debs = sorted((args.inputs / "debs").glob("*.deb"))
    raw = io.BytesIO()
    with tarfile.open(fileobj=raw, mode="w", format=tarfile.GNU_FORMAT) as tar:
        out = Writer(tar, top, epoch)
        out.data("README.txt", README.format(version=args.version, commit=commit,
                                             archive=f"{top}.tar.gz").encode())
        out.data("SOURCE", f"commit {commit}\nsource_date_epoch {epoch}\n".encode())
        out.data("inputs.lock", (args.kit / "inputs.lock").read_bytes())
        for deb in debs:
            out.data(f"debs/{deb.name}", deb.read_bytes())
        for folder in libraries:
            dsc = [p for p in folder.glob("*.dsc")]
            if len(dsc) != 1 or not (folder / "tree").is_dir():
                fail(f"{folder} holds no one .dsc and tree/")
            out.path(f"libraries/{folder.name}/{dsc[0].name}", dsc[0])
            out.path(f"libraries/{folder.name}/tree", folder / "tree")
        for name in names:
            out.path(f"kit/{name}", args.kit / name)
    with open(args.out, "wb") as file:
        with gzip.GzipFile(filename="", mode="wb", fileobj=file, mtime=0, compresslevel=6) as zipped:
            zipped.write(raw.getvalue())


if __name__ == "__main__":
    sys.exit(main())
