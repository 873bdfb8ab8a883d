"""What a Linux program of the kit asks of the host that runs it, read from
its program headers and dynamic section as the kernel and a loader would read
them: the kit's programs are static, so the answer must be nothing. No
program interpreter (the kernel starts them itself), and no shared library.
"""
import re
import subprocess
import sys


def readelf(path, *flags):
    return subprocess.run(["readelf", *flags, "-W", str(path)], check=True,
                          capture_output=True, text=True, env={"LC_ALL": "C"}).stdout


def problems(path):
    """Each thing the program would take from a host."""
    found = []
    headers = readelf(path, "-l")
    if m := re.search(r"\[Requesting program interpreter: ([^\]]+)\]", headers):
        found.append(f"needs the program interpreter {m.group(1)}")
    elif re.search(r"^\s*INTERP\s", headers, re.M):
        found.append("needs a program interpreter")
    dynamic = readelf(path, "-d")
    for library in sorted(set(re.findall(r"\(NEEDED\)\s+Shared library: \[([^\]]+)\]", dynamic))):
        found.append(f"needs {library}, which the host would have to provide")
    return found


if __name__ == "__main__":
    failed = False
    for program in sys.argv[1:]:
        for problem in problems(program):
            print(f"{program}: {problem}")
            failed = True
    sys.exit(1 if failed else 0)
