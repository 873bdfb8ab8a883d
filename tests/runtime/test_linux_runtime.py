"""The shipped Linux programs need nothing from a host but its kernel
(tests/runtime/linux_runtime.py), and the check that says so catches a
program that would."""
import subprocess

import pytest

from linux_runtime import problems

PROGRAMS = ("01_Quarmet", "02_Sollvane")


@pytest.mark.parametrize("program", PROGRAMS)
def test_program_is_static(bin_dir, program):
    path = bin_dir / program
    assert path.exists(), f"{path} is not built"
    assert problems(path) == []


# Programs that each ask one thing of a host, built here from a line of C
# with this machine's compiler: the check must name that thing.
SOURCE = "#include <zlib.h>\nint main(void) { return zlibVersion()[0] == 0; }\n"
TOO_MUCH = [
    ("loader", [], "needs the program interpreter"),
    ("library", ["-lz"], "needs libz.so.1"),
]


@pytest.mark.parametrize("name,flags,expected", TOO_MUCH, ids=[c[0] for c in TOO_MUCH])
def test_check_names_what_a_program_asks_of_a_host(tmp_path, name, flags, expected):
    c_file = tmp_path / f"{name}.c"
    c_file.write_text(SOURCE if flags else "int main(void) { return 0; }\n")
    program = tmp_path / name
    subprocess.run(["cc", "-O2", "-o", str(program), str(c_file), *flags], check=True)
    found = problems(program)
    assert any(expected in problem for problem in found), found
