#!/usr/bin/env bash
# Installs what the kit needs from Debian's packages, unless it is there
# already. Needs root (or sudo). The profile says for what:
#   demo  build the Linux programs and run them on throwaway local servers
#   all   everything scripts/test.sh runs: also the tests, the sanitizer and
#         fuzz builds, the packages, the Windows programs under Wine and the
#         arm64 programs under qemu-user
# (the default).
set -euo pipefail

profile=${1:-all}

# The demo builds against the host's shared libraries (libmariadb-dev,
# libhiredis-dev); the shipped programs are static, built by
# scripts/static-runtime.sh and scripts/linux-deps.sh from Debian's sources
# with clang and lld, which install what they need themselves.
demo_packages=(
  g++ cmake make pkg-config dpkg-dev patch libssl-dev
  libmariadb-dev libhiredis-dev nlohmann-json3-dev libfmt-dev
  mariadb-server mariadb-client redis-server python3 tzdata
)

# Everything, the demo's packages among them.
packages=(
  # The tests' own tools: the package check, the Python stand-in peers and a
  # real proxy in front of the server.
  lintian python3-pymysql python3-cryptography haproxy
  g++ cmake make pkg-config dpkg-dev patch libssl-dev
  libmariadb-dev libhiredis-dev nlohmann-json3-dev libfmt-dev libgtest-dev
  mariadb-server mariadb-client redis-server python3 python3-pytest tzdata openssl
  g++-mingw-w64-x86-64-posix
  clang-14 libclang-rt-14-dev
  # The static toolchain (scripts/static-runtime.sh): Debian's clang, lld and
  # LLVM's archiver, and the kernel's headers for both architectures.
  lld-14 llvm-14 linux-libc-dev linux-libc-dev:arm64
  # The Windows programs: cross-built (windows/deps.sh adds the libraries'
  # Debian sources) and tested under Wine.
  gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 googletest wine wine64
  # The release: two builds compared byte for byte, and the CycloneDX
  # validator for its bills of materials (installed with npm, see
  # tests/sbom/install.sh).
  faketime diffoscope-minimal nodejs
  # The .deb tried on fresh Debian 12 and 13 roots (scripts/host-rootfs.sh).
  debootstrap
  # The container image run with podman (runc: the default runtime fails on
  # some hosts' cgroups; catatonit, the init of the pod that podman kube play
  # makes of the Kubernetes example) and with Docker (a daemon the test
  # starts itself), and that example read as YAML.
  podman runc catatonit docker.io python3-yaml
  # The arm64 programs: Debian's cross compilers, the arm64 OpenSSL they link
  # (Debian's multiarch package, which brings the arm64 C library along) and
  # qemu-user to run them (scripts/test-arm64.sh).
  gcc-aarch64-linux-gnu g++-aarch64-linux-gnu libssl-dev:arm64 qemu-user
)

case "$profile" in
  demo) packages=("${demo_packages[@]}") ;;
  all) ;;
  *) echo "usage: scripts/setup.sh [demo|all]" >&2; exit 2 ;;
esac

sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"

# The arm64 packages come from the same sources as this machine's own, once
# dpkg knows the architecture; the apt-get update below then reads their lists.
if [ "$profile" = all ] && ! dpkg --print-foreign-architectures | grep -qx arm64; then
  echo "Adding the arm64 architecture to dpkg"
  $sudo dpkg --add-architecture arm64
fi

missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'ok installed'; then
    missing+=("$package")
  fi
done
# npm is a Debian package of its own, unless the installed nodejs brings it.
if [ "$profile" = all ] && ! command -v npm >/dev/null; then
  missing+=(npm)
fi
[ ${#missing[@]} -eq 0 ] && exit 0

# The packaged servers must not start as system services: the kit only runs
# throwaway instances of its own.
blocker=""
if [ ! -e /usr/sbin/policy-rc.d ]; then
  blocker=/usr/sbin/policy-rc.d
  printf '#!/bin/sh\nexit 101\n' | $sudo tee "$blocker" >/dev/null
  $sudo chmod +x "$blocker"
fi
trap '[ -n "$blocker" ] && $sudo rm -f "$blocker"' EXIT

echo "Installing: ${missing[*]}"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
