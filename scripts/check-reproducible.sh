#!/usr/bin/env bash
# Builds the release twice from the same source and checks that both give the
# same bytes (the .deb, the tarball and the container image; with --windows
# the zip too). The two builds differ in folder (names and depth), clock (the
# second runs 400 days ahead under faketime), umask, locale and time zone.
# diffoscope compares the two dist/ folders and shows any difference; the
# bills of materials of the first are validated against the CycloneDX schema.
#
#   scripts/check-reproducible.sh            the .deb and the tarball of
#                                            x86-64 and of arm64
#   scripts/check-reproducible.sh --windows  the zip as well, its libraries
#                                            built twice too (longer)
#   scripts/check-reproducible.sh --first-build DIR [ARM64-DIR]
#                                            the .debs and the tarballs, the
#                                            first build being DIR (and
#                                            ARM64-DIR for arm64), a build
#                                            folder of this source that is
#                                            built already (scripts/test.sh
#                                            passes its build/ and
#                                            build-arm64/: one build less)
#
# Each build's Linux libraries are built anew, except the arm64 ones under
# --first-build: the second build links the first's, so that the test
# command pays for one more build of the programs only. The same script
# builds both targets' libraries, and the x86-64 ones, built twice, show
# that its builds do not depend on their folder.
#
# Ends with PASSED or FAILED and a matching exit status. The builds stay in
# build-repro/ (KIT_REPRO_DIR moves it) for a look after a failure.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
out=${KIT_REPRO_DIR:-$root/build-repro}
linux=--linux
reuse=""
reuse_arm64=""
case "${1:-}" in
  --windows) linux="" ;;
  --first-build)
    reuse=$(cd "${2:?--first-build needs a build folder}" && pwd)
    if [ -n "${3:-}" ]; then reuse_arm64=$(cd "$3" && pwd); fi
    ;;
  "") ;;
  *) echo "usage: scripts/check-reproducible.sh [--windows | --first-build DIR [ARM64-DIR]]" >&2; exit 2 ;;
esac

say() { printf '[reproducible] %s\n' "$*" >&2; }
started=$(date +%s)
fail() {
  say "FAILED: $*"
  exit 1
}

for tool in faketime diffoscope node; do
  command -v "$tool" >/dev/null || fail "$tool is missing (scripts/setup.sh installs it)"
done
tests/sbom/install.sh

# The source as it stands (what git tracks and what it would add), not the
# build folders, into two folders of different names and depth.
SOURCE_DATE_EPOCH=$(git log -1 --format=%ct)
KIT_SOURCE_COMMIT=$(git rev-parse HEAD)
export SOURCE_DATE_EPOCH KIT_SOURCE_COMMIT
rm -rf "$out"
first=$out/a/src
second=$out/second-build/elsewhere/tarvex-kit
mkdir -p "$first" "$second"
git ls-files -z --cached --others --exclude-standard |
  while IFS= read -r -d '' f; do [ -e "$f" ] && printf '%s\0' "$f"; done |
  tar --null -T - -cf - | tee >(tar -xf - -C "$first") | tar -xf - -C "$second"

# Each copy builds with its own folders for everything; only the Windows
# libraries' stamp-checked sources would be worth sharing, and they must
# not be, since their build folder is one of the things under test.
build() {
  local src=$1
  shift
  KIT_RELEASE_WORK="$src/build-release" KIT_WINDOWS_DEPS="$src/build-win/deps" \
    KIT_LINUX_DEPS="$src/build-linux/deps" KIT_IMAGE_DEBS="$src/build-linux/image-debs" \
    KIT_LINUX_ARM64_DEPS="${second_arm64_deps:-$src/build-linux-arm64/deps}" \
    "$@" "$src/scripts/release.sh" $linux "$src/dist" 2>"$src.log" ||
    { tail -n 30 "$src.log" >&2; fail "the build in $src failed (log: $src.log)"; }
}

if [ -n "$reuse" ]; then
  # The first build is the given one, of the source itself: its artifacts
  # land where the copy's would.
  say "first build: $reuse${reuse_arm64:+ and $reuse_arm64}, packed as it stands"
  rm -rf "$first"
  mkdir -p "$first"
  # The Debian packages of its images are kept in that build folder, so that
  # they are fetched once, not on every check.
  KIT_RELEASE_LINUX_BUILD=$reuse KIT_RELEASE_ARM64_BUILD=$reuse_arm64 \
    KIT_RELEASE_WORK="$out/a/work" KIT_IMAGE_DEBS="$reuse/image-debs" \
    scripts/release.sh --linux "$first/dist" 2>"$first.log" ||
    { tail -n 30 "$first.log" >&2; fail "packing $reuse failed (log: $first.log)"; }
else
  say "first build: $first (umask 022, LC_ALL=C, TZ=UTC)"
  (umask 022 && LC_ALL=C TZ=UTC build "$first")
fi
ahead=$(date -u -d '+400 days' '+%Y-%m-%d %H:%M:%S')
# dpkg-source cannot unpack the libraries' Debian sources under faketime
# (it fails to set their times), so the second copy's Linux libraries are
# built beforehand on the real clock, in their own folder with the second
# build's umask, locale and time zone. The unpacked sources are the first
# build's, copied into that folder: only the build of them is under test.
second_linux_deps=$second/build-linux/deps
first_linux_deps=$first/build-linux/deps
if [ -n "$reuse" ]; then
  first_linux_deps=$(sed -n 's/^KIT_LINUX_DEPS_DIR:PATH=//p' "$reuse/CMakeCache.txt")
fi
if [ -d "${first_linux_deps:-}/src" ]; then
  mkdir -p "$second_linux_deps"
  cp -a "$first_linux_deps/src" "$second_linux_deps/"
fi
# The image's Debian packages are the first build's too: what the second
# build makes of them is under test, not the mirror (which apt could not
# reach under faketime anyway).
first_image_debs=$first/build-linux/image-debs
[ -z "$reuse" ] || first_image_debs=$reuse/image-debs
mkdir -p "$second/build-linux/image-debs"
cp -a "$first_image_debs/." "$second/build-linux/image-debs/"
say "second build's Linux libraries: $second_linux_deps (real clock)"
(umask 077 && LC_ALL=C.UTF-8 TZ=Pacific/Kiritimati \
   "$second/scripts/linux-deps.sh" "$second_linux_deps" 2>"$second.linux-deps.log") ||
  { tail -n 30 "$second.linux-deps.log" >&2; fail "the second copy's Linux libraries failed"; }
if [ -n "$reuse" ]; then
  # The first build's arm64 libraries, as they are (see above).
  second_arm64_deps=$(sed -n 's/^KIT_LINUX_DEPS_DIR:PATH=//p' "${reuse_arm64:-/nonexistent}/CMakeCache.txt" 2>/dev/null || true)
  second_arm64_deps=${second_arm64_deps:-$root/build-linux-arm64/deps}
  say "second build's arm64 libraries: $second_arm64_deps, the first build's"
else
  second_arm64_deps=$second/build-linux-arm64/deps
  mkdir -p "$second_arm64_deps"
  cp -a "$second_linux_deps/src" "$second_arm64_deps/"
  say "second build's arm64 libraries: $second_arm64_deps (real clock)"
  (umask 077 && LC_ALL=C.UTF-8 TZ=Pacific/Kiritimati \
     "$second/scripts/linux-deps.sh" --target aarch64-linux-musl "$second_arm64_deps" \
     2>"$second.arm64-deps.log") ||
    { tail -n 30 "$second.arm64-deps.log" >&2; fail "the second copy's arm64 libraries failed"; }
fi
say "second build: $second (umask 077, LC_ALL=C.UTF-8, TZ=Pacific/Kiritimati, clock at $ahead UTC)"
if [ -z "$linux" ]; then
  # dpkg-source cannot unpack the libraries' Debian sources under faketime
  # (it fails to set their times), so the second copy's libraries are built
  # beforehand on the real clock, in their own folder with the second
  # build's umask, locale and time zone.
  say "second build's Windows libraries: $second/build-win/deps (real clock)"
  (umask 077 && LC_ALL=C.UTF-8 TZ=Pacific/Kiritimati \
     "$second/windows/deps.sh" "$second/build-win/deps" 2>"$second.deps.log") ||
    { tail -n 30 "$second.deps.log" >&2; fail "the second copy's Windows libraries failed"; }
fi
(umask 077 && LC_ALL=C.UTF-8 TZ=Pacific/Kiritimati build "$second" faketime -f "@$ahead")

say "SHA256SUMS of the first build:"
sed 's/^/  /' "$first/dist/SHA256SUMS" >&2
if ! cmp -s "$first/dist/SHA256SUMS" "$second/dist/SHA256SUMS"; then
  diff "$first/dist/SHA256SUMS" "$second/dist/SHA256SUMS" >&2 || true
fi
if ! diffoscope --no-progress --exclude-directory-metadata=yes \
     "$first/dist" "$second/dist" >"$out/diffoscope.txt" 2>&1; then
  head -n 200 "$out/diffoscope.txt" >&2
  fail "the two builds differ (diffoscope's report: $out/diffoscope.txt)"
fi
say "diffoscope: no difference between the two dist/ folders"

node tests/sbom/validate.js "$first"/dist/*.cdx.json >&2 ||
  fail "a bill of materials does not validate against the CycloneDX schema"

say "PASSED in $(( $(date +%s) - started )) s: both builds are the same bytes"
