"""The shipped Linux programs run on any glibc 2.34 host with OpenSSL 3
(tests/runtime/linux_runtime.py), and the check that says so catches a
program that would not."""
import subprocess
from pathlib import Path

import pytest

from linux_runtime import problems

PROGRAMS = ("01_Quarmet", "02_Sollvane")


@pytest.mark.parametrize("program", PROGRAMS)
def test_program_needs_only_glibc_2_34_and_openssl_3(bin_dir, program):
    path = bin_dir / program
    assert path.exists(), f"{path} is not built"
    assert problems(path) == []


# Programs that each ask one thing too many of a host, built here from a line
# of C: the check must name that thing.
TOO_MUCH = [
    # arc4random came with glibc 2.36.
    ("glibc", "#include <stdlib.h>\nint main(void) { return (int)(arc4random() & 1); }\n",
     [], "GLIBC_2.36 of libc.so.6"),
    ("library", "#include <zlib.h>\nint main(void) { return zlibVersion()[0] == 0; }\n",
     ["-lz"], "needs libz.so.1"),
]


@pytest.mark.parametrize("name,source,flags,expected", TOO_MUCH, ids=[c[0] for c in TOO_MUCH])
def test_check_names_what_a_program_asks_too_much(tmp_path, name, source, flags, expected):
    c_file = tmp_path / f"{name}.c"
    c_file.write_text(source)
    program = tmp_path / name
    subprocess.run(["cc", "-O2", "-o", str(program), str(c_file), *flags], check=True)
    found = problems(program)
    assert any(expected in problem for problem in found), found
