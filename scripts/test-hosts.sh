#!/usr/bin/env bash
# The whole end-to-end suite (tests/e2e) with the programs that the .deb
# installs on fresh Debian roots: for each release named (bullseye, bookworm
# and trixie by default) scripts/host-rootfs.sh gives a fresh root, apt-get installs the
# .deb that cpack makes of build/ there, and the suite runs on this host
# against its own throwaway servers, starting the installed programs inside
# the root through small wrappers: the same arguments, input, environment and
# working directory (this host's /tmp, where the tests work, and this
# checkout are mounted at the same paths inside). Needs root.
#
#   scripts/test-hosts.sh [SUITE...] [-- PYTEST ARGS...]
#
# Every release is tried; the status is 1 when one of them failed.
set -euo pipefail
cd "$(dirname "$0")/.."
top=$(pwd)

# A host's own environment for apt inside the root.
in_root() {
  chroot "$KIT_ROOT" env -i PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
    HOME=/root LANG=C.UTF-8 DEBIAN_FRONTEND=noninteractive /bin/sh -c "$1"
}

# Inside a run of host-rootfs.sh: install, make the wrappers, run the suite.
if [ "${1:-}" = --inside ]; then
  packages=$2
  shift 2
  install="cd '$packages' && apt-get install -y -q ./tarvex-setup-kit_*.deb"
  # The root's package lists may name files the mirror has replaced since.
  if ! in_root "$install"; then
    in_root "apt-get update -q" && in_root "$install" || {
      echo "test-hosts: the .deb did not install on $KIT_SUITE" >&2
      exit 1
    }
  fi
  bin=$(mktemp -d /tmp/kit-hosts-bin.XXXXXX)
  trap 'rm -rf "$bin"' EXIT
  for program in 01_Quarmet 02_Sollvane; do
    # exec all the way down: the test's process is the program itself (the
    # tests read its command line), and it sees the wrapper's path as its
    # name, as it would its own.
    cat > "$bin/$program" <<EOF
#!/bin/sh
exec chroot '$KIT_ROOT' /bin/bash -c 'cd -- "\$1" || exit 126; shift; exec -a "\$0" /opt/tarvex-setup-kit/$program "\$@"' "\$0" "\$PWD" "\$@"
EOF
    chmod 755 "$bin/$program"
  done
  /usr/bin/python3 -m pytest -q -rfE -p no:cacheprovider tests/e2e --bin-dir "$bin" "$@"
  exit
fi

suites=()
while [ $# -gt 0 ] && [ "$1" != "--" ]; do
  suites+=("$1")
  shift
done
[ "${1:-}" = "--" ] && shift
[ ${#suites[@]} -gt 0 ] || suites=(bullseye bookworm trixie)

scripts/build.sh
packages=$(mktemp -d /tmp/kit-hosts-packages.XXXXXX)
trap 'rm -rf "$packages"' EXIT
(cd build && cpack -G DEB -B "$packages" >/dev/null)

failed=()
results=()
for suite in "${suites[@]}"; do
  started=$(date +%s)
  echo "== the end-to-end suite with the .deb installed on $suite"
  status=0
  scripts/host-rootfs.sh run "$suite" --bind "$top" --bind /tmp -- \
    "$0" --inside "$packages" "$@" || status=$?
  seconds=$(( $(date +%s) - started ))
  if [ "$status" -eq 0 ]; then
    results+=("$suite: passed ($seconds s)")
  else
    results+=("$suite: FAILED with status $status ($seconds s)")
    failed+=("$suite")
  fi
done
printf '%s\n' "${results[@]}"
[ ${#failed[@]} -eq 0 ]
