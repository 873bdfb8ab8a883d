"""What a Linux program of the kit asks of the host that runs it, read from
its dynamic section as the loader reads it: the shared libraries it needs
and the symbol versions it needs of each.

The kit runs on glibc 2.34 and later (RHEL 9, Ubuntu 22.04, Amazon Linux
2023) and needs nothing a minimal host lacks: the C library, the loader,
libgcc_s.so.1 (part of every glibc system's base) and OpenSSL 3's two
libraries, which every supported distro ships.
"""
import re
import subprocess
import sys

OLDEST_GLIBC = (2, 34)
# OpenSSL 3.0 is the oldest supported distros' (RHEL 9, Ubuntu 22.04).
OLDEST_OPENSSL = (3, 0, 0)
ALLOWED_LIBRARIES = {
    "libc.so.6", "libm.so.6", "libgcc_s.so.1", "libssl.so.3", "libcrypto.so.3",
    "ld-linux-x86-64.so.2", "ld-linux-aarch64.so.1",
}


def version_needs(path):
    """{library: {version names}} from the program's version-needs section,
    and the libraries it names as NEEDED."""
    text = subprocess.run(["readelf", "-d", "-V", "-W", str(path)], check=True,
                          capture_output=True, text=True, env={"LC_ALL": "C"}).stdout
    needed = set(re.findall(r"\(NEEDED\)\s+Shared library: \[([^\]]+)\]", text))
    needs = {}
    library = None
    section = text.split("Version needs section", 1)
    for line in (section[1].splitlines() if len(section) == 2 else []):
        if m := re.search(r"File: (\S+)", line):
            library = m.group(1)
            needs.setdefault(library, set())
        elif (m := re.search(r"Name: (\S+)", line)) and library:
            needs[library].add(m.group(1))
    return needed, needs


def numbers(name, prefix):
    return tuple(int(n) for n in name[len(prefix):].split("."))


def problems(path):
    """Each way the program asks more of a host than the kit promises."""
    found = []
    needed, needs = version_needs(path)
    for library in sorted(needed - ALLOWED_LIBRARIES):
        found.append(f"needs {library}, which a minimal host does not have")
    for library, names in sorted(needs.items()):
        for name in sorted(names):
            if name.startswith("GLIBC_") and name[6:7].isdigit() \
                    and numbers(name, "GLIBC_") > OLDEST_GLIBC:
                found.append(f"needs {name} of {library}; the oldest glibc served is "
                             f"{'.'.join(map(str, OLDEST_GLIBC))}")
            if name.startswith("OPENSSL_") and numbers(name, "OPENSSL_") > OLDEST_OPENSSL:
                found.append(f"needs {name} of {library}; the oldest OpenSSL served is "
                             f"{'.'.join(map(str, OLDEST_OPENSSL))}")
    return found


if __name__ == "__main__":
    failed = False
    for program in sys.argv[1:]:
        for problem in problems(program):
            print(f"{program}: {problem}")
            failed = True
    sys.exit(1 if failed else 0)
