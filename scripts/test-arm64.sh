#!/usr/bin/env bash
# The arm64 programs, cross-built into build-arm64/ (cmake/aarch64-linux-musl.cmake:
# the static runtime for arm64 once per machine, Connector/C and hiredis once,
# into build-arm64/linux-deps), held to what a host may be asked for
# (tests/runtime), packed (tests/packaging) and run under qemu-user through
# the end-to-end suite, against the same kind of throwaway servers as the
# x86-64 programs. The programs are static: qemu-aarch64 runs them with
# nothing else of arm64's.
#
#   scripts/test-arm64.sh [--smoke|--build-only] [-- PYTEST ARGS...]
#
# --build-only builds the programs and stops (the test command builds them
# while the x86-64 suite runs, then calls --smoke, which finds them built).
# --smoke runs the rows the test command runs (scripts/test.sh): 01_Quarmet
# provisions a fresh server, 02_Sollvane passes, caching_sha2_password logs in
# on its fast path and with RSA, tls=true trusts what the store holds and
# refuses what it lacks. Without it, the whole suite. Both check the arm64
# container image (tests/image) and run the programs in an empty root
# (tests/hosts/test_empty_root.py) under a static qemu placed inside it.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=$root/build-arm64

smoke=""
build_only=""
case ${1:-} in
  --smoke) smoke=1; shift ;;
  --build-only) build_only=1; shift ;;
esac
[ "${1:-}" = -- ] && shift

log_prefix=arm64
# shellcheck source=lib/steps.sh
source scripts/lib/steps.sh

qemu=$(command -v qemu-aarch64 || true)
if [ -z "$qemu" ]; then
  log "FAILED: qemu-aarch64 is missing (scripts/setup.sh installs it)"
  exit 1
fi

run_started=$(date +%s%N)

configure() {
  # The Debian sources that build/ unpacked already, when it did.
  if [ ! -d "$build/linux-deps/src" ] && [ -d build/linux-deps/src ]; then
    mkdir -p "$build/linux-deps"
    cp -a build/linux-deps/src "$build/linux-deps/"
  fi
  cmake -S . -B "$build" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/aarch64-linux-musl.cmake" \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF >/dev/null
}
timed "libraries and configure" configure
timed "programs" cmake --build "$build" --target 01_Quarmet 02_Sollvane -j"${JOBS:-2}"
[ -n "$build_only" ] && exit 0

python=/usr/bin/python3
status=0
runtime() { "$python" -m pytest -q -p no:cacheprovider tests/runtime --bin-dir "$build" || status=$?; }
timed "what a host needs (tests/runtime)" runtime

# The kit folder, the tarball and the .deb as for x86-64; as root, the .deb
# installed with apt-get beside this machine's packages (dpkg knows arm64)
# and its programs run under qemu. The smoke checks the notices and that
# relink/ links the shipped programs byte for byte with the cross tools.
packaging_rows=()
[ -n "$smoke" ] && packaging_rows=(-k "notices or relink")
packaging() {
  "$python" -m pytest -q -rfEs -p no:cacheprovider tests/packaging "${packaging_rows[@]}" \
    --build-dir "$build" --runner "$qemu" || status=$?
}
timed "packages (tests/packaging)" packaging

# The arm64 image, made of this build's tarball: what it declares and holds,
# and its programs run from its own files under qemu (podman here runs amd64
# containers only).
container_image() {
  "$python" -m pytest -q -rfE -p no:cacheprovider tests/image --build-dir "$build" \
    --arch arm64 --runner "$qemu" || status=$?
}
timed "image (tests/image)" container_image

# The empty root (the kit folder, /etc/hosts and /etc/resolv.conf): the
# programs run there under a static qemu placed inside it, which Debian's
# qemu-user-static holds. Its .deb is unpacked once per machine, not
# installed: installing it would hand the whole machine's kernel qemu's
# binfmt handlers.
static_qemu() {
  local cache=/var/cache/tarvex-kit/qemu-user-static fetch
  [ "$(id -u)" -eq 0 ] || cache=${XDG_CACHE_HOME:-$HOME/.cache}/tarvex-kit/qemu-user-static
  if [ ! -x "$cache/usr/bin/qemu-aarch64-static" ]; then
    fetch=$(mktemp -d)
    [ "$(id -u)" -eq 0 ] && chown _apt "$fetch" 2>/dev/null
    (cd "$fetch" && apt-get download -qq qemu-user-static) >&2 || return 1
    rm -rf "$cache"
    mkdir -p "$cache"
    dpkg-deb -x "$fetch"/qemu-user-static_*.deb "$cache"
    rm -rf "$fetch"
  fi
  echo "$cache/usr/bin/qemu-aarch64-static"
}
empty_root() {
  local emulator
  emulator=$(static_qemu) || { log "cannot fetch qemu-user-static"; status=1; return; }
  "$python" -m pytest -q -rfE -p no:cacheprovider tests/hosts/test_empty_root.py \
    --build-dir "$build" --static-runner "$emulator" || status=$?
}
timed "the empty root (tests/hosts)" empty_root

rows=(tests/e2e)
if [ -n "$smoke" ]; then
  rows=(
    tests/e2e/test_provisioning.py::test_fresh_server_gets_account_and_database
    tests/e2e/test_envcheck.py::test_working_settings_pass
    "tests/e2e/test_login_methods.py::test_login_method[right-password-caching-sha2-fast]"
    "tests/e2e/test_login_methods.py::test_login_method[right-password-caching-sha2-full]"
    "tests/e2e/test_login_methods.py::test_login_method[right-password-tls-caching-sha2-full]"
    "tests/e2e/test_tls_trust.py::test_tls_true_trusts_what_the_host_store_holds[host-store-lacks-the-ca]"
    "tests/e2e/test_tls_trust.py::test_tls_true_trusts_what_the_host_store_holds[ssl-cert-file]"
  )
fi
e2e() {
  "$python" -m pytest -q -rfEs -p no:cacheprovider "${rows[@]}" --bin-dir "$build" \
    --runner "$qemu" "$@" || status=$?
}
timed "end-to-end ${smoke:+smoke }under qemu-aarch64" e2e "$@"

log "arm64, step by step:"
for line in "${step_times[@]}"; do log "  $line"; done
log "  $(printf '%-34s %7s s' "all of it" "$(seconds_since "$run_started")")"
exit "$status"
