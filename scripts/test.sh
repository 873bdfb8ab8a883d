#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: the unit tests and
# the end-to-end tests against throwaway MariaDB and Redis servers, the .deb
# installed and run on fresh Debian 11, 12 and 13 roots and the tarball in an
# empty root, the arm64 programs cross-built and a smoke of the suite run on
# them under qemu-user, which inputs are behind a security update, and the
# release's Linux artifacts built twice, the second time from the first's
# sources archive alone with no network, compared byte for byte. Then the
# guards: the same tests on a build with AddressSanitizer and
# UndefinedBehaviorSanitizer, and a brief run of every fuzz target. Last, the
# Windows programs: cross-built (while the guards run), zipped, and both
# suites run under Wine. Ends with how long each step took.
set -euo pipefail
cd "$(dirname "$0")/.."
log_prefix=test
# shellcheck source=lib/steps.sh
source scripts/lib/steps.sh
started=$(date +%s%N)
summary() {
  log "step by step:"
  for line in "${step_times[@]}"; do log "  $line"; done
  log "  $(printf '%-34s %7s s' "all of it" "$(seconds_since "$started")")"
}

timed "set-up" scripts/setup.sh
# A build/ left configured without tests would otherwise pass with nothing run.
timed "build" scripts/build.sh -DBUILD_TESTING=ON
# The arm64 programs build (into build-arm64/) while the x86-64 tests run:
# those mostly wait on their servers and time-outs, and their time bounds
# hold with the other core busy.
arm64_log=build/arm64-build.log
nice scripts/test-arm64.sh --build-only >"$arm64_log" 2>&1 &
arm64_build=$!
trap 'kill "$arm64_build" 2>/dev/null || true' EXIT
ctest_x86() { (cd build && ctest --output-on-failure --no-tests=error "$@"); }
# Two at a time: tests/CMakeLists.txt keeps those that change the host one
# after another.
timed "ctest (x86-64)" ctest_x86 -j2 "$@"
arm64_wait() {
  wait "$arm64_build" || { cat "$arm64_log" >&2; log "the arm64 build failed"; return 1; }
}
timed "arm64 build (the rest of it)" arm64_wait
trap - EXIT
# The arm64 programs under qemu-user: provisioning, the environment
# check, a caching_sha2_password login and tls=true, and the empty root
# (scripts/test-arm64.sh without --smoke runs the whole suite).
timed "arm64 smoke" scripts/test-arm64.sh --smoke
# Which inputs of inputs.lock are behind a security update of Debian's: said,
# not failed on (a release stops on it unless told to go on).
timed "inputs behind" scripts/inputs.sh check
# The .debs, the tarballs, the images and the sources archive, packed from
# build/ and build-arm64/ and built once more from that sources archive alone
# with no network, in another folder, clock, umask, locale and time zone, must
# be the same bytes, and their bills of materials valid (the zip's comparison
# is scripts/check-reproducible.sh --windows, which takes longer).
timed "reproducible" scripts/check-reproducible.sh --first-build build build-arm64
# The Windows programs build (into build-win/) while the instrumented suite,
# which mostly waits, and the fuzz targets, one core at a time, run.
windows_log=build/windows-build.log
nice scripts/test-windows.sh --build-only >"$windows_log" 2>&1 &
windows_build=$!
trap 'kill "$windows_build" 2>/dev/null || true' EXIT
timed "sanitizers" scripts/sanitize.sh
timed "fuzz" scripts/fuzz.sh 15
windows_wait() {
  wait "$windows_build" || { cat "$windows_log" >&2; log "the Windows build failed"; return 1; }
}
timed "Windows build (the rest of it)" windows_wait
trap - EXIT
# The Windows programs tested under Wine (KIT_SKIP_WINDOWS=1 skips that on a
# developer's machine, never in CI).
timed "Windows" scripts/test-windows.sh
summary
