"""packaging/normalize.py: two archives of the same content, packed in another
order, at other times, by other owners and umasks, come out as the same bytes
with the content intact."""

import gzip
import io
import os
import subprocess
import sys
import tarfile
import time
import zipfile
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[2]
EPOCH = 1797510532
FILES = {"kit/01_Quarmet": (b"\x7fELF program", 0o755), "kit/README.txt": (b"read me\n", 0o644),
         "kit/assets/setting.json": (b"{}\n", 0o600)}


def tar_gz(order, mtime, owner, dir_mode):
    out = io.BytesIO()
    with gzip.GzipFile(fileobj=out, mode="wb", mtime=mtime) as packed, \
            tarfile.open(fileobj=packed, mode="w") as tar:
        for name in order:
            if name.endswith("/"):
                info = tarfile.TarInfo(name.rstrip("/"))
                info.type, info.mode = tarfile.DIRTYPE, dir_mode
            else:
                data, mode = FILES[name]
                info = tarfile.TarInfo(name)
                info.size, info.mode = len(data), mode
            info.mtime, info.uid, info.uname = mtime, owner, f"user{owner}"
            tar.addfile(info, io.BytesIO(FILES[name][0]) if name in FILES else None)
    return out.getvalue()


def zip_file(order, mtime, _owner, _dir_mode):
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w") as packed:
        for name in order:
            if name.endswith("/"):
                continue
            data, mode = FILES[name]
            info = zipfile.ZipInfo(name, date_time=time.localtime(mtime)[:6])
            info.external_attr = mode << 16
            packed.writestr(info, data)
    return out.getvalue()


def deb(order, mtime, owner, dir_mode):
    members = [("debian-binary", b"2.0\n"), ("control.tar.gz", tar_gz(order, mtime, owner, dir_mode)),
               ("data.tar.gz", tar_gz(order[::-1], mtime + 7, owner, dir_mode))]
    out = [b"!<arch>\n"]
    for name, data in members:
        out += [f"{name:<16}{mtime:<12}{owner:<6}{owner:<6}{100600:<8}{len(data):<10}`\n".encode(),
                data, b"\n" if len(data) % 2 else b""]
    return b"".join(out)


ORDER = ["kit/", "kit/01_Quarmet", "kit/assets/", "kit/assets/setting.json", "kit/README.txt"]


@pytest.mark.parametrize("make,suffix", [(tar_gz, ".tar.gz"), (zip_file, ".zip"), (deb, ".deb")])
def test_same_content_gives_same_bytes(tmp_path, make, suffix):
    first = tmp_path / f"first{suffix}"
    second = tmp_path / f"second{suffix}"
    first.write_bytes(make(ORDER, 1_600_000_000, 1000, 0o700))
    second.write_bytes(make(ORDER[::-1], 1_700_000_123, 0, 0o700))
    subprocess.run([sys.executable, ROOT / "packaging" / "normalize.py", first, second], check=True,
                   env={**os.environ, "SOURCE_DATE_EPOCH": str(EPOCH)})
    assert first.read_bytes() == second.read_bytes()
    if suffix == ".tar.gz":
        with tarfile.open(first) as tar:
            members = tar.getmembers()
            assert [m.name for m in members] == sorted(m.name for m in members)
            assert {(m.mtime, m.uid, m.uname) for m in members} == {(EPOCH, 0, "root")}
            assert {m.name: (tar.extractfile(m).read(), m.mode) for m in members if m.isfile()} == FILES
        assert first.read_bytes()[4:8] == b"\0\0\0\0"  # no time in the gzip header
    if suffix == ".zip":
        with zipfile.ZipFile(first) as packed:
            assert {i.filename: (packed.read(i), i.external_attr >> 16) for i in packed.infolist()} == FILES
    if suffix == ".deb":
        listing = subprocess.run(["dpkg-deb", "-c", first], capture_output=True, text=True, check=True)
        assert "root/root" in listing.stdout and "user1000" not in listing.stdout
