#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: the unit tests and
# the end-to-end tests against throwaway MariaDB and Redis servers, the .deb
# installed and run on fresh Debian 12 and 13 roots, the arm64 programs
# cross-built and a smoke of the suite run on them under qemu-user, and two
# builds of the release's Linux artifacts compared byte for byte. Then the
# guards: the same tests on a build with AddressSanitizer and
# UndefinedBehaviorSanitizer, and a brief run of every fuzz target. Last, the
# Windows programs: cross-built (while the guards run), zipped, and both
# suites run under Wine.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
# A build/ left configured without tests would otherwise pass with nothing run.
scripts/build.sh -DBUILD_TESTING=ON
# The arm64 programs build (into build-arm64/) while the x86-64 tests run:
# those mostly wait on their servers and time-outs, and their time bounds
# hold with the other core busy.
arm64_log=build/arm64-build.log
nice scripts/test-arm64.sh --build-only >"$arm64_log" 2>&1 &
arm64_build=$!
trap 'kill "$arm64_build" 2>/dev/null || true' EXIT
(cd build && ctest --output-on-failure --no-tests=error "$@")
wait "$arm64_build" || { cat "$arm64_log" >&2; echo "the arm64 build failed" >&2; exit 1; }
trap - EXIT
# The arm64 programs under qemu-user: provisioning, the environment
# check, a caching_sha2_password login and tls=true under qemu-user
# (scripts/test-arm64.sh without --smoke runs the whole suite).
scripts/test-arm64.sh --smoke
# The .debs and the tarballs, packed from build/ and build-arm64/ and built
# once more in another folder, clock, umask, locale and time zone, must be
# the same bytes, and their bills of materials valid (the zip's comparison is
# scripts/check-reproducible.sh --windows, which takes longer).
scripts/check-reproducible.sh --first-build build build-arm64
# The Windows programs build (into build-win/) while the instrumented suite,
# which mostly waits, and the fuzz targets, one core at a time, run.
windows_log=build/windows-build.log
nice scripts/test-windows.sh --build-only >"$windows_log" 2>&1 &
windows_build=$!
trap 'kill "$windows_build" 2>/dev/null || true' EXIT
scripts/sanitize.sh
scripts/fuzz.sh 15
wait "$windows_build" || { cat "$windows_log" >&2; echo "the Windows build failed" >&2; exit 1; }
trap - EXIT
# The Windows programs tested under Wine (KIT_SKIP_WINDOWS=1 skips that on a
# developer's machine, never in CI).
scripts/test-windows.sh
