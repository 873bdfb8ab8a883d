import sys
from pathlib import Path

import pytest

sys.path.insert(0, str(Path(__file__).resolve().parent))


def pytest_addoption(parser):
    parser.addoption("--bin-dir", default=str(Path(__file__).resolve().parents[2] / "build"),
                     help="the build folder that holds the two programs")


@pytest.fixture(scope="session")
def bin_dir(request):
    return Path(request.config.getoption("--bin-dir")).resolve()
