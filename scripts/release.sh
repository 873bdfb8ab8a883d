#!/usr/bin/env bash
# Builds the release of the checked-out commit into dist/: the .deb and the
# tarball for x86-64 and for arm64, the container image of each (an OCI
# archive made of the tarball and files of Debian's packages) and the Windows
# zip, a CycloneDX bill of materials beside each (ARTIFACT.cdx.json) and
# SHA256SUMS over all of them.
#
#   scripts/release.sh [--linux] [DIST]     DIST defaults to dist/
#
# --linux leaves the Windows zip out (the test command's reproducibility
# check uses that). Builds from scratch in build-release/ (KIT_RELEASE_WORK
# moves it); the libraries the programs link come from scripts/linux-deps.sh
# and windows/deps.sh, once, into build-linux/deps, build-linux-arm64/deps and
# build-win/deps (KIT_LINUX_DEPS, KIT_LINUX_ARM64_DEPS and KIT_WINDOWS_DEPS
# move them); the Debian packages the images take files from are kept in
# build-linux/image-debs (KIT_IMAGE_DEBS moves it).
#
# The same commit gives the same bytes: the time in every artifact is the
# commit's (SOURCE_DATE_EPOCH), and neither the folder, the clock, the umask,
# the locale nor the time zone of the build shows in them.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

windows=1
if [ "${1:-}" = --linux ]; then
  windows=""
  shift
fi
dist=${1:-$root/dist}
work=${KIT_RELEASE_WORK:-$root/build-release}
deps=${KIT_WINDOWS_DEPS:-$root/build-win/deps}
linux_deps=${KIT_LINUX_DEPS:-$root/build-linux/deps}
image_debs=${KIT_IMAGE_DEBS:-$root/build-linux/image-debs}
linux_arm64_deps=${KIT_LINUX_ARM64_DEPS:-$root/build-linux-arm64/deps}
jobs=${JOBS:-2}
# Debian's own Python: its zlib decides the compressed bytes of what
# normalize.py rewrites, so it must be the platform's, not a user's.
python=/usr/bin/python3

say() { printf '[release] %s\n' "$*" >&2; }

# A copy of the source without its .git (as scripts/check-reproducible.sh
# makes) brings SOURCE_DATE_EPOCH and KIT_SOURCE_COMMIT along.
if [ "$(git rev-parse --show-toplevel 2>/dev/null)" = "$root" ]; then
  if [ -n "$(git status --porcelain --untracked-files=no)" ]; then
    say "note: the work tree has changes that are not committed; the artifacts hold them"
  fi
  SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-$(git log -1 --format=%ct)}
  KIT_SOURCE_COMMIT=$(git rev-parse HEAD)
fi
# Every artifact names its commit (README.txt, the bills of materials).
[ -n "${SOURCE_DATE_EPOCH:-}" ] && [ -n "${KIT_SOURCE_COMMIT:-}" ] ||
  { say "no git repository here: set SOURCE_DATE_EPOCH and KIT_SOURCE_COMMIT"; exit 1; }
export SOURCE_DATE_EPOCH KIT_SOURCE_COMMIT
say "commit $KIT_SOURCE_COMMIT, SOURCE_DATE_EPOCH=$SOURCE_DATE_EPOCH"

rm -rf "$work"
mkdir -p "$work"
work=$(cd "$work" && pwd)
mkdir -p "$dist"
dist=$(cd "$dist" && pwd)
rm -f "$dist"/*.deb "$dist"/*.tar.gz "$dist"/*.oci.tar "$dist"/*.zip "$dist"/*.cdx.json \
  "$dist"/SHA256SUMS

# The packaging rules' own record of what each artifact has compiled in,
# by the artifact's name.
declare -A components=()

# Copies the packages in $1 to dist/, normalized, and notes $2 (a build
# folder) as the record of what they have compiled in.
add_artifacts() {
  local packages=$1 build=$2 artifact
  for artifact in "$packages"/*.deb "$packages"/*.tar.gz "$packages"/*.zip; do
    [ -e "$artifact" ] || continue
    cp "$artifact" "$dist/"
    "$python" packaging/normalize.py "$dist/$(basename "$artifact")"
    components[$(basename "$artifact")]=$build/packaging/components.txt
  done
}

# The Linux programs of one target: the name of its toolchain file in cmake/. KIT_RELEASE_LINUX_BUILD and
# KIT_RELEASE_ARM64_BUILD name a build folder of this source to pack instead
# (the test command's reproducibility check saves builds that way).
linux_release() {
  local name=$1 toolchain=$2 deps=$3 given=$4 build packages
  build=${given:-$work/$name}
  packages=$work/$name-packages
  if [ -z "$given" ]; then
    # The same Debian sources as this machine's build, unpacked once.
    if [ ! -d "$deps/src" ] && [ -d "$linux_deps/src" ]; then
      mkdir -p "$deps"
      cp -a "$linux_deps/src" "$deps/"
    fi
    scripts/linux-deps.sh --target "${toolchain%.cmake}" "$deps" 2>/dev/null
    cmake -S . -B "$build" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/$toolchain" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DBUILD_TESTING=OFF -DKIT_LINUX_DEPS_DIR="$deps" >/dev/null
  fi
  nice cmake --build "$build" --target 01_Quarmet 02_Sollvane -j"$jobs" >/dev/null
  rm -rf "$packages"
  (cd "$build" && cpack -G "TGZ;DEB" -B "$packages" >/dev/null)
  add_artifacts "$packages" "$build"
}

say "Linux programs"
linux_release linux x86_64-linux-musl.cmake "$linux_deps" "${KIT_RELEASE_LINUX_BUILD:-}"
say "Linux programs for arm64"
linux_release linux-arm64 aarch64-linux-musl.cmake "$linux_arm64_deps" "${KIT_RELEASE_ARM64_BUILD:-}"

# The image of the kit for one architecture (Debian's name for it), made of
# that architecture's tarball, so that it holds exactly the released
# programs; what each of its files came from goes in its bill.
image() {  # ARCH TARBALL
  local arch=$1 tarball=$2 name
  name=tarvex-setup-kit_${version}_$arch.oci.tar
  "$python" packaging/image.py --arch "$arch" --kit "$dist/$tarball" --debs "$image_debs/$arch" \
    --origins "$work/image-origins-$arch.json" "$dist/$name"
  components[$name]=${components[$tarball]}
}
say "container images"
debs=("$dist"/*.deb)
version=$(dpkg-deb -f "${debs[0]}" Version)
image amd64 "tarvex-setup-kit-$version-Linux.tar.gz"
image arm64 "tarvex-setup-kit-$version-Linux-aarch64.tar.gz"

if [ -n "$windows" ]; then
  say "Windows libraries and programs"
  windows/deps.sh "$deps" 2>/dev/null
  cmake -S . -B "$work/windows" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
    -DWINDOWS_DEPS_DIR="$deps" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF >/dev/null
  nice cmake --build "$work/windows" -j"$jobs" >/dev/null
  (cd "$work/windows" && cpack -G ZIP -B "$work/windows/packages" >/dev/null)
  add_artifacts "$work/windows/packages" "$work/windows"
fi

say "bills of materials"
for artifact in "$dist"/*.deb "$dist"/*.tar.gz "$dist"/*.oci.tar "$dist"/*.zip; do
  [ -e "$artifact" ] || continue
  origins=()
  case $artifact in
    *.oci.tar)
      arch=${artifact%.oci.tar}
      origins=("$work/image-origins-${arch##*_}.json")
      ;;
  esac
  "$python" packaging/sbom.py "$artifact" "${components[$(basename "$artifact")]}" "${origins[@]}" \
    >"$artifact.cdx.json"
done

shopt -s nullglob
(cd "$dist" && sha256sum -- *.deb *.tar.gz *.oci.tar *.zip *.cdx.json | LC_ALL=C sort -k2 >SHA256SUMS)
say "wrote $dist:"
sed 's/^/  /' "$dist/SHA256SUMS" >&2
