#!/usr/bin/env python3
"""Builds the Windows libraries and the smoke programs, then runs the programs
under Wine against a throwaway MariaDB server on 127.0.0.1.

    python3 windows/smoke/run.py [BUILD_DIR]      (default: build-win)

Checks, each a pass or a failure on its own line:
  - the executables import only Windows' own DLLs;
  - a login with a password (mysql_native_password), a wrong password (must
    be refused), an ed25519 account (a statically linked plugin using
    Windows' hashing), and a session that must be TLS-encrypted (Schannel);
  - the GoogleTest program passes.
Exit status 0 when all pass. The Wine prefix lives in BUILD_DIR/wine; a
wineserver started here is left running for the next run (its PID is shown).
"""

import os
import shutil
import subprocess
import sys
import tempfile
import time

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
sys.path.insert(0, os.path.join(ROOT, "scripts"))
import servers  # noqa: E402

# What a cross-built program may import: Windows' own libraries.
SYSTEM_DLLS = {
    "kernel32.dll", "msvcrt.dll", "ws2_32.dll", "advapi32.dll", "shlwapi.dll",
    "crypt32.dll", "secur32.dll", "bcrypt.dll", "user32.dll", "ucrtbase.dll",
}

results = []


def report(ok, what, detail=""):
    results.append(ok)
    print(f"{'PASS' if ok else 'FAIL'}  {what}" + (f": {detail}" if detail else ""), flush=True)


def run(cmd, **kw):
    return subprocess.run(cmd, check=True, **kw)


def imported_dlls(exe):
    out = run(["x86_64-w64-mingw32-objdump", "-p", exe], capture_output=True, text=True).stdout
    return sorted(line.split(":", 1)[1].strip() for line in out.splitlines()
                  if line.strip().startswith("DLL Name:"))


def wine_env(build):
    env = dict(os.environ, WINEPREFIX=os.path.join(build, "wine"), WINEDEBUG="-all", WINEARCH="win64")
    env["PATH"] = env.get("PATH", "") + ":/usr/lib/wine"
    return env


def start_wine(env):
    """A persistent wineserver for the prefix, and the prefix itself, once."""
    os.makedirs(env["WINEPREFIX"], exist_ok=True)
    probe = subprocess.run(["wineserver", "-k0"], env=env, capture_output=True)
    # -k0 sends no signal: it succeeds only when a server for the prefix runs.
    if probe.returncode != 0:
        subprocess.Popen(["wineserver", "-p"], env=env, stdin=subprocess.DEVNULL,
                         stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
        time.sleep(0.5)
    if not os.path.exists(os.path.join(env["WINEPREFIX"], "system.reg")):
        started = time.monotonic()
        # Wine's own services outlive wineboot: no pipe of ours may reach them.
        run(["wineboot", "-i"], env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL, timeout=600)
        print(f"Wine prefix made in {time.monotonic() - started:.1f} s", flush=True)
    pids = subprocess.run(["pgrep", "-f", "^/usr/lib/wine/wineserver"], capture_output=True, text=True)
    print(f"wineserver PID(s) on this machine: {' '.join(pids.stdout.split()) or '?'}", flush=True)


def smoke(env, exe, args, expect_ok, what, must_show=()):
    # Output goes to a file, not a pipe: a Wine service started on the way
    # would hold a pipe open after the program ends.
    with tempfile.TemporaryFile() as log:
        started = time.monotonic()
        p = subprocess.run(["wine", exe] + args, env=env, stdin=subprocess.DEVNULL,
                           stdout=log, stderr=subprocess.STDOUT, timeout=120)
        seconds = time.monotonic() - started
        log.seek(0)
        out = log.read().decode("utf-8", "replace")
    shown = all(text in out for text in must_show)
    ok = (p.returncode == 0) == expect_ok and shown
    report(ok, what, f"exit {p.returncode} in {seconds:.1f} s")
    if not ok or os.environ.get("VERBOSE"):
        print("    " + out.strip().replace("\n", "\n    "))
    return out


def main():
    build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build-win"))
    deps = os.path.join(build, "deps")
    smoke_build = os.path.join(build, "smoke")
    run(["bash", os.path.join(ROOT, "windows", "deps.sh"), deps])
    run(["cmake", "-S", os.path.join(ROOT, "windows", "smoke"), "-B", smoke_build,
         f"-DCMAKE_TOOLCHAIN_FILE={os.path.join(ROOT, 'cmake', 'mingw-w64-x86_64.cmake')}",
         f"-DWINDOWS_DEPS_DIR={deps}"], stdout=subprocess.DEVNULL)
    run(["cmake", "--build", smoke_build, "-j2"], stdout=subprocess.DEVNULL)

    stack = os.path.join(smoke_build, "stack_smoke.exe")
    gtest = os.path.join(smoke_build, "gtest_smoke.exe")
    for exe in (stack, gtest):
        dlls = imported_dlls(exe)
        foreign = [d for d in dlls if d.lower() not in SYSTEM_DLLS]
        report(not foreign, f"{os.path.basename(exe)} imports only system DLLs", ", ".join(dlls))

    env = wine_env(build)
    start_wine(env)

    certs = tempfile.mkdtemp(prefix="win-smoke-tls-")
    try:
        tls = servers.self_signed_certificate(certs)
        db = servers.MariaDB(root_password="r00t-pw",
                             extra_args=[f"--ssl-key={tls.key}", f"--ssl-cert={tls.cert}"])
        try:
            db.sql("INSTALL SONAME 'auth_ed25519';"
                   "CREATE USER 'edu'@'%' IDENTIFIED VIA ed25519 USING PASSWORD('ed-pw')")
            port = str(db.port)
            smoke(env, stack, ["127.0.0.1", port, "root", "r00t-pw"], True,
                  "native password login, SELECT VERSION(), reader, encoder, fmt, json",
                  ["SELECT VERSION() = "])
            smoke(env, stack, ["127.0.0.1", port, "root", "wrong"], False,
                  "a wrong password is refused", ["Access denied"])
            smoke(env, stack, ["127.0.0.1", port, "edu", "ed-pw"], True, "ed25519 login")
            smoke(env, stack, ["127.0.0.1", port, "root", "r00t-pw", "tls"], True,
                  "TLS session through Schannel", ["TLS cipher"])
        finally:
            db.stop()
    finally:
        shutil.rmtree(certs, ignore_errors=True)

    smoke(env, gtest, [], True, "GoogleTest program", ["[  PASSED  ]"])

    failed = results.count(False)
    print(f"{len(results) - failed} passed, {failed} failed")
    return 0 if failed == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
