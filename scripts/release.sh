#!/usr/bin/env bash
# Builds the release of the checked-out commit into dist/: the .deb and the
# tarball for x86-64 and for arm64, the container image of each (an OCI
# archive made of the tarball and files of Debian's packages), the Windows
# zip and the corresponding source (tarvex-setup-kit-VERSION-sources.tar.gz),
# a CycloneDX bill of materials beside each (ARTIFACT.cdx.json) and
# SHA256SUMS over all of them.
#
#   scripts/release.sh [--linux] [--allow-behind] [--from-sources ARCHIVE] [DIST]
#
#   DIST            defaults to dist/
#   --linux         leaves the Windows zip out (the test command's
#                   reproducibility check uses that)
#   --allow-behind  builds even though an input of inputs.lock is behind a
#                   security update of Debian's (scripts/inputs.sh check);
#                   without it that stops the release. The kit folder's
#                   README.txt names the updates the lock records as listed
#                   but not fetchable.
#   --from-sources ARCHIVE
#                   builds the release that ARCHIVE (a release's sources
#                   archive) is the source of, from it alone: its own
#                   scripts, its libraries' sources and its packages; nothing
#                   is fetched, so it runs with no network. It unpacks into
#                   build-from-sources/ (KIT_FROM_SOURCES_DIR moves it).
#
# Every outside input is the one inputs.lock names, its hash checked
# (scripts/lib/inputs.sh). Builds from scratch in build-release/
# (KIT_RELEASE_WORK moves it); the libraries the programs link come from
# scripts/linux-deps.sh and windows/deps.sh, once, into build-linux/deps,
# build-linux-arm64/deps and build-win/deps (KIT_LINUX_DEPS,
# KIT_LINUX_ARM64_DEPS and KIT_WINDOWS_DEPS move them).
#
# The same commit gives the same bytes: the time in every artifact is the
# commit's (SOURCE_DATE_EPOCH), and neither the folder, the clock, the umask,
# the locale nor the time zone of the build shows in them.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

windows=1
allow_behind=""
from_sources=""
while [ $# -gt 0 ]; do
  case $1 in
    --linux) windows="" ;;
    --allow-behind) allow_behind=1 ;;
    --from-sources) from_sources=$(realpath "${2:?--from-sources needs an archive}"); shift ;;
    -*) echo "usage: scripts/release.sh [--linux] [--allow-behind] [--from-sources ARCHIVE] [DIST]" >&2
        exit 2 ;;
    *) break ;;
  esac
  shift
done
dist=$(realpath -m "${1:-$root/dist}")
work=${KIT_RELEASE_WORK:-$root/build-release}
deps=${KIT_WINDOWS_DEPS:-$root/build-win/deps}
linux_deps=${KIT_LINUX_DEPS:-$root/build-linux/deps}
linux_arm64_deps=${KIT_LINUX_ARM64_DEPS:-$root/build-linux-arm64/deps}
jobs=${JOBS:-2}
# Debian's own Python: its zlib decides the compressed bytes of what
# normalize.py rewrites, so it must be the platform's, not a user's.
python=/usr/bin/python3

log_prefix=release
# shellcheck source=lib/steps.sh
source scripts/lib/steps.sh

# From a sources archive: its own release script builds it, told the commit,
# the time and where the inputs are, with its own folders.
if [ -n "$from_sources" ]; then
  unpacked=$(realpath -m "${KIT_FROM_SOURCES_DIR:-$root/build-from-sources}")
  log "building from $from_sources in $unpacked"
  rm -rf "$unpacked"
  mkdir -p "$unpacked"
  tar -xzf "$from_sources" -C "$unpacked"
  top=$(find "$unpacked" -mindepth 1 -maxdepth 1 -type d -name '*-sources')
  [ -n "$top" ] && [ -f "$top/SOURCE" ] && [ -x "$top/kit/scripts/release.sh" ] ||
    { log "$from_sources is not a sources archive of the kit"; exit 1; }
  (cd "$top/kit" && find . -type f -o -type l) | sed 's|^\./||' | LC_ALL=C sort >"$top/kit-files"
  KIT_SOURCE_COMMIT=$(sed -n 's/^commit //p' "$top/SOURCE")
  SOURCE_DATE_EPOCH=$(sed -n 's/^source_date_epoch //p' "$top/SOURCE")
  export KIT_SOURCE_COMMIT SOURCE_DATE_EPOCH
  unset KIT_LINUX_DEPS KIT_LINUX_ARM64_DEPS KIT_WINDOWS_DEPS KIT_RELEASE_LINUX_BUILD KIT_RELEASE_ARM64_BUILD
  inner=(--allow-behind "$dist")
  [ -n "$windows" ] || inner=(--linux "${inner[@]}")
  KIT_SOURCES_DIR=$top KIT_SOURCE_FILES=$top/kit-files KIT_RELEASE_WORK=$unpacked/work \
    exec "$top/kit/scripts/release.sh" "${inner[@]}"
fi

# A copy of the source without its .git (as scripts/check-reproducible.sh
# makes) brings SOURCE_DATE_EPOCH and KIT_SOURCE_COMMIT along.
if [ "$(git rev-parse --show-toplevel 2>/dev/null)" = "$root" ]; then
  if [ -n "$(git status --porcelain --untracked-files=no)" ]; then
    log "note: the work tree has changes that are not committed; the artifacts hold them"
  fi
  SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-$(git log -1 --format=%ct)}
  KIT_SOURCE_COMMIT=$(git rev-parse HEAD)
fi
# Every artifact names its commit (README.txt, the bills of materials).
[ -n "${SOURCE_DATE_EPOCH:-}" ] && [ -n "${KIT_SOURCE_COMMIT:-}" ] ||
  { log "no git repository here: set SOURCE_DATE_EPOCH and KIT_SOURCE_COMMIT"; exit 1; }
export SOURCE_DATE_EPOCH KIT_SOURCE_COMMIT
log "commit $KIT_SOURCE_COMMIT, SOURCE_DATE_EPOCH=$SOURCE_DATE_EPOCH"

# Behind a security update: stop, unless told to go on. A build from a
# sources archive cannot ask the suites and takes the lock as it is.
if [ -n "${KIT_SOURCES_DIR:-}" ]; then
  log "inputs from $KIT_SOURCES_DIR, as its inputs.lock names them (the suites are not asked)"
elif ! scripts/inputs.sh check --strict 2>&1 | sed 's/^/[release] /' >&2; then
  if [ -z "$allow_behind" ]; then
    log "inputs.lock is behind a security update (above): move it on (scripts/inputs.sh update)," \
        "or pass --allow-behind"
    exit 1
  fi
  log "going on behind a security update (--allow-behind); README.txt names those inputs.lock records"
fi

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

log "Linux programs"
linux_release linux x86_64-linux-musl.cmake "$linux_deps" "${KIT_RELEASE_LINUX_BUILD:-}"
log "Linux programs for arm64"
linux_release linux-arm64 aarch64-linux-musl.cmake "$linux_arm64_deps" "${KIT_RELEASE_ARM64_BUILD:-}"

# The image of the kit for one architecture (Debian's name for it), made of
# that architecture's tarball, so that it holds exactly the released
# programs; what each of its files came from goes in its bill.
image() {  # ARCH TARBALL
  local arch=$1 tarball=$2 name package debs=()
  name=tarvex-setup-kit_${version}_$arch.oci.tar
  for package in ca-certificates tzdata; do
    debs+=(--deb "$(scripts/inputs.sh deb "$package" all)")
  done
  "$python" packaging/image.py --arch "$arch" --kit "$dist/$tarball" "${debs[@]}" \
    --origins "$work/image-origins-$arch.json" "$dist/$name"
  components[$name]=${components[$tarball]}
}
log "container images"
debs=("$dist"/*.deb)
version=$(dpkg-deb -f "${debs[0]}" Version)
image amd64 "tarvex-setup-kit-$version-Linux.tar.gz"
image arm64 "tarvex-setup-kit-$version-Linux-aarch64.tar.gz"

if [ -n "$windows" ]; then
  log "Windows libraries and programs"
  windows/deps.sh "$deps" 2>/dev/null
  cmake -S . -B "$work/windows" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
    -DWINDOWS_DEPS_DIR="$deps" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF >/dev/null
  nice cmake --build "$work/windows" -j"$jobs" >/dev/null
  (cd "$work/windows" && cpack -G ZIP -B "$work/windows/packages" >/dev/null)
  add_artifacts "$work/windows/packages" "$work/windows"
fi

# The corresponding source: the kit's files as built (what git tracks and
# would add; from an archive, its kit/), the lock, and every input it names
# as the build took it.
log "sources archive"
sources_name=tarvex-setup-kit-$version-sources.tar.gz
if [ -n "${KIT_SOURCE_FILES:-}" ]; then
  cp "$KIT_SOURCE_FILES" "$work/kit-files"
elif [ "$(git rev-parse --show-toplevel 2>/dev/null)" = "$root" ]; then
  git ls-files -z --cached --others --exclude-standard |
    while IFS= read -r -d '' f; do [ -e "$f" ] && printf '%s\n' "$f"; done >"$work/kit-files"
else
  log "no git repository and no sources archive: the kit's own files cannot be told from a build's"
  exit 1
fi
rm -rf "$work/inputs"
mkdir -p "$work/inputs/libraries" "$work/inputs/debs"
while read -r kind name third fourth _; do
  case $kind in
    source)
      folder=$(scripts/inputs.sh source "$name")
      ln -s "$folder" "$work/inputs/libraries/${name}_${third#*:}" ;;
    deb)
      deb=$(scripts/inputs.sh deb "$name" "$fourth")
      ln -s "$deb" "$work/inputs/debs/$(basename "$deb")" ;;
  esac
done <inputs.lock
"$python" packaging/sources.py --kit "$root" --files "$work/kit-files" --inputs "$work/inputs" \
  --version "$version" "$dist/$sources_name"
components[$sources_name]=${components[tarvex-setup-kit-$version-Linux.tar.gz]}

log "bills of materials"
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
log "wrote $dist:"
sed 's/^/  /' "$dist/SHA256SUMS" >&2
