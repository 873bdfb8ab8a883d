import platform
import re
import shlex
from pathlib import Path

import pytest


def pytest_addoption(parser):
    parser.addoption("--build-dir", default=str(Path(__file__).resolve().parents[2] / "build"),
                     help="the configured and built tree to install and package")
    parser.addoption("--runner", default="",
                     help="a command line that the installed programs are started through "
                          "(qemu-aarch64 for the arm64 build)")


@pytest.fixture(scope="session")
def build_dir(request):
    return Path(request.config.getoption("--build-dir")).resolve()


@pytest.fixture(scope="session")
def target(build_dir):
    """The triplet of a cross build (cmake/aarch64-linux-musl.cmake on an
    x86-64 machine), or None for this machine's own."""
    cache = (build_dir / "CMakeCache.txt").read_text()
    found = re.search(r"^KIT_LINUX_TARGET:STRING=(\S+)$", cache, re.MULTILINE)
    if not found or found.group(1).split("-")[0] == platform.machine():
        return None
    return found.group(1)


@pytest.fixture(scope="session")
def runner(request):
    return shlex.split(request.config.getoption("--runner"))
