"""How a run of scripts/host-rootfs.sh ends: whether its command fails, the
run is terminated or killed outright, nothing of the root stays behind and a
folder mounted into it keeps every file."""

import os
import signal
import subprocess
import time
from pathlib import Path

import pytest

from conftest import HOST_ROOTFS


def start(folder, command):
    """A run on bookworm with folder mounted inside; returns the process and
    the root's path, which the command prints first."""
    proc = subprocess.Popen([str(HOST_ROOTFS), "run", "bookworm", "--bind", str(folder), "--",
                             "sh", "-c", f'echo "$KIT_ROOT"; {command}'],
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                            start_new_session=True)
    root = proc.stdout.readline().strip()
    assert root, proc.communicate()
    return proc, Path(root)


def run_folders(root):
    return sorted(p.name for p in root.parents[1].iterdir())


@pytest.mark.parametrize("ending, status", [
    ("command fails", 3),
    ("terminated", 128 + signal.SIGTERM),
    ("killed", -signal.SIGKILL),
])
def test_a_run_leaves_no_root_and_keeps_mounted_folders(as_root, tmp_path, ending, status):
    folder = tmp_path / "tests"
    folder.mkdir()
    (folder / "kept").write_text("the tests' own file\n")
    command = "exit 3" if ending == "command fails" else "touch \"$KIT_ROOT$0/seen\"; exec sleep 300"
    proc, root = start(folder, command.replace("$0", str(folder)))
    if ending != "command fails":
        deadline = time.monotonic() + 30
        while not (folder / "seen").exists() and time.monotonic() < deadline:
            time.sleep(0.1)
        if ending == "terminated":
            proc.terminate()
        else:
            os.killpg(proc.pid, signal.SIGKILL)
    proc.communicate(timeout=60)
    assert proc.returncode == status
    if ending == "killed":
        # Its mounts ended with it; its folder goes with the next run.
        assert root.parent.exists()
        later, _ = start(tmp_path, "true")
        later.communicate(timeout=60)
        assert later.returncode == 0
    assert root.parent.name not in run_folders(root)
    assert (folder / "kept").read_text() == "the tests' own file\n"
