"""The release's outside inputs: a build takes exactly what inputs.lock
names, or stops with a line that names the input; and the sources archive
is the same bytes for the same inputs. Everything here runs without a
network: the inputs come from a sources archive's layout or the machine's
cache, both made up in a temporary folder."""

import hashlib
import io
import os
import subprocess
import sys
import tarfile
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[2]
INPUTS = ROOT / "scripts" / "inputs.sh"
SOURCES_PY = ROOT / "packaging" / "sources.py"


def sha256(data):
    return hashlib.sha256(data).hexdigest()


@pytest.fixture
def archive(tmp_path):
    """An unpacked sources archive with one library and one .deb, and a lock
    that names both."""
    top = tmp_path / "sources"
    library = top / "libraries" / "hiredis_0.14.1-3"
    (library / "tree").mkdir(parents=True)
    (library / "tree" / "read.c").write_text("int reader;\n")
    dsc = library / "hiredis_0.14.1-3.dsc"
    dsc.write_text("Format: 3.0 (quilt)\nSource: hiredis\n")
    (top / "debs").mkdir()
    deb = top / "debs" / "tzdata_2026f-0+deb12u1_all.deb"
    deb.write_bytes(b"!<arch>\nnot really a package\n")
    lock = tmp_path / "inputs.lock"
    lock.write_text(
        "# a comment\n"
        f"source hiredis 0.14.1-3 {sha256(dsc.read_bytes())} .\n"
        f"deb tzdata 2026f-0+deb12u1 all {sha256(deb.read_bytes())}\n")
    return top, lock


def inputs(lock, *args, sources=None, cache=None):
    env = dict(os.environ, KIT_LOCK_FILE=str(lock))
    env.pop("KIT_SOURCES_DIR", None)
    if sources:
        env["KIT_SOURCES_DIR"] = str(sources)
    if cache:
        env["KIT_SOURCE_CACHE"] = str(cache)
    return subprocess.run(["bash", INPUTS, *args], capture_output=True, text=True, env=env,
                          stdin=subprocess.DEVNULL, timeout=60)


def test_inputs_named_by_the_lock_are_taken_from_the_archive(archive):
    top, lock = archive
    source = inputs(lock, "source", "hiredis", sources=top)
    assert (source.returncode, source.stdout) == (0, f"{top}/libraries/hiredis_0.14.1-3\n"), source.stderr
    deb = inputs(lock, "deb", "tzdata", "all", sources=top)
    assert (deb.returncode, deb.stdout) == (0, f"{top}/debs/tzdata_2026f-0+deb12u1_all.deb\n"), deb.stderr


@pytest.mark.parametrize("spoil, args, line", [
    # A source whose .dsc is not the one the lock names.
    (lambda top: (top / "libraries/hiredis_0.14.1-3/hiredis_0.14.1-3.dsc").write_text("changed\n"),
     ("source", "hiredis"),
     "the sources archive's hiredis_0.14.1-3.dsc has SHA256 "),
    # A source the archive lacks.
    (lambda top: (top / "libraries/hiredis_0.14.1-3/hiredis_0.14.1-3.dsc").unlink(),
     ("source", "hiredis"),
     "the sources archive lacks the source hiredis 0.14.1-3 that inputs.lock names"),
    # A package whose bytes changed.
    (lambda top: (top / "debs/tzdata_2026f-0+deb12u1_all.deb").write_bytes(b"other"),
     ("deb", "tzdata", "all"),
     "tzdata_2026f-0+deb12u1_all.deb has SHA256 "),
    # Inputs the lock does not name at all.
    (lambda top: None, ("source", "openssl"), "inputs.lock names no source openssl"),
    (lambda top: None, ("deb", "tzdata", "arm64"), "inputs.lock names no deb tzdata for arm64"),
])
def test_a_missing_or_changed_input_stops_with_its_name(archive, spoil, args, line):
    top, lock = archive
    spoil(top)
    done = inputs(lock, *args, sources=top)
    assert done.returncode != 0
    assert done.stdout == ""
    assert line in done.stderr, done.stderr


def test_a_changed_package_in_the_machines_cache_is_refused(archive, tmp_path):
    """The cache is checked on every use, not only when it is filled."""
    _, lock = archive
    cache = tmp_path / "cache"
    (cache / "debs").mkdir(parents=True)
    (cache / "debs" / "tzdata_2026f-0+deb12u1_all.deb").write_bytes(b"tampered")
    done = inputs(lock, "deb", "tzdata", "all", cache=cache)
    assert done.returncode != 0
    assert "tzdata_2026f-0+deb12u1_all.deb has SHA256 " in done.stderr
    assert "inputs.lock names" in done.stderr


def make_sources(kit, files, inputs_dir, out, epoch="1700000000"):
    subprocess.run([sys.executable, SOURCES_PY, "--kit", kit, "--files", files, "--inputs",
                    inputs_dir, "--version", "1.0.0", out], check=True,
                   env=dict(os.environ, SOURCE_DATE_EPOCH=epoch, KIT_SOURCE_COMMIT="abc123"))


def test_the_sources_archive_is_the_same_bytes_for_the_same_inputs(archive, tmp_path):
    top, lock = archive
    kit = tmp_path / "kit"
    (kit / "scripts").mkdir(parents=True)
    (kit / "inputs.lock").write_bytes(lock.read_bytes())
    (kit / "scripts" / "release.sh").write_text("#!/bin/sh\n")
    (kit / "scripts" / "release.sh").chmod(0o700)
    (kit / "README.md").write_text("kit\n")
    (kit / "README.md").chmod(0o600)
    (kit / "build-release").mkdir()                    # not listed: not the kit's
    (kit / "build-release" / "junk").write_text("x")
    files = tmp_path / "files"
    files.write_text("scripts/release.sh\nREADME.md\ninputs.lock\n")
    first, second = tmp_path / "a.tar.gz", tmp_path / "b.tar.gz"
    make_sources(kit, files, top, first)
    os.utime(kit / "README.md", (1, 1))                # times and umask do not show
    make_sources(kit, files, top, second)
    assert first.read_bytes() == second.read_bytes()
    with tarfile.open(first) as tar:
        members = {m.name: m for m in tar.getmembers()}
    prefix = "tarvex-setup-kit-1.0.0-sources/"
    names = sorted(n.removeprefix(prefix) for n in members if n != prefix.rstrip("/"))
    assert names == sorted([
        "README.txt", "SOURCE", "inputs.lock", "debs", "debs/tzdata_2026f-0+deb12u1_all.deb",
        "kit", "kit/README.md", "kit/inputs.lock", "kit/scripts", "kit/scripts/release.sh",
        "libraries", "libraries/hiredis_0.14.1-3", "libraries/hiredis_0.14.1-3/hiredis_0.14.1-3.dsc",
        "libraries/hiredis_0.14.1-3/tree", "libraries/hiredis_0.14.1-3/tree/read.c"])
    assert {(m.mode, m.uid, m.mtime) for m in members.values() if m.isfile() and "release.sh" not in m.name} \
        == {(0o644, 0, 1700000000)}
    assert members[prefix + "kit/scripts/release.sh"].mode == 0o755
    with tarfile.open(first) as tar:
        source = tar.extractfile(prefix + "SOURCE").read().decode()
    assert source == "commit abc123\nsource_date_epoch 1700000000\n"


def test_release_from_something_that_is_no_sources_archive_stops(tmp_path):
    bogus = tmp_path / "bogus.tar.gz"
    with tarfile.open(bogus, "w:gz") as tar:
        info = tarfile.TarInfo("notes.txt")
        tar.addfile(info)
    done = subprocess.run(["bash", ROOT / "scripts" / "release.sh", "--from-sources", bogus,
                           tmp_path / "dist"], capture_output=True, text=True,
                          env=dict(os.environ, KIT_FROM_SOURCES_DIR=str(tmp_path / "unpacked")),
                          stdin=subprocess.DEVNULL, timeout=60)
    assert done.returncode == 1
    assert f"{bogus} is not a sources archive of the kit" in done.stderr
    assert not (tmp_path / "dist").exists()


@pytest.mark.parametrize("flags, passed", [
    ([], ["--allow-behind"]),
    (["--linux"], ["--linux", "--allow-behind"]),
])
def test_release_from_sources_hands_the_archives_own_script_the_same_release(tmp_path, flags, passed):
    """The archive's own release script builds it, told the commit and time
    of SOURCE and where the inputs are, into the DIST it was asked for."""
    top = "tarvex-setup-kit-1.0.0-sources"
    stub = ("#!/bin/sh\nprintf '%s\\n' \"$@\" \"$KIT_SOURCE_COMMIT $SOURCE_DATE_EPOCH\" "
            "\"${KIT_SOURCES_DIR##*/}\" > \"$CALLED\"\n")
    archive = tmp_path / f"{top}.tar.gz"
    with tarfile.open(archive, "w:gz") as tar:
        for name, data, mode in [("SOURCE", b"commit abc123\nsource_date_epoch 1700000000\n", 0o644),
                                 ("kit/scripts/release.sh", stub.encode(), 0o755)]:
            info = tarfile.TarInfo(f"{top}/{name}")
            info.size, info.mode = len(data), mode
            tar.addfile(info, io.BytesIO(data))
    called = tmp_path / "called"
    done = subprocess.run(["bash", ROOT / "scripts" / "release.sh", *flags, "--from-sources", archive,
                           tmp_path / "dist"], capture_output=True, text=True,
                          env=dict(os.environ, KIT_FROM_SOURCES_DIR=str(tmp_path / "unpacked"),
                                   CALLED=str(called)),
                          stdin=subprocess.DEVNULL, timeout=60)
    assert done.returncode == 0, done.stderr
    assert called.read_text().splitlines() == [*passed, str(tmp_path / "dist"),
                                                "abc123 1700000000", top]
