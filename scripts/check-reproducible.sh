#!/usr/bin/env bash
# Builds the release twice and checks that both give the same bytes (the
# .deb, the tarball, the container image and the sources archive; with
# --windows the zip too): first from the source as it stands, then from the
# first build's sources archive alone (scripts/release.sh --from-sources),
# with no network. The two builds differ in folder (names and depth), clock
# (the second runs 400 days ahead under faketime), umask, locale and time
# zone. diffoscope compares the two dist/ folders and shows any difference;
# the bills of materials of the first are validated against the CycloneDX
# schema.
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
# The second build makes Connector/C and hiredis for x86-64 anew from the
# archive's sources, in folders of its own (KIT_LINUX_DEPS_ANEW), which shows
# that the archive holds what they are built from and that their build does
# not depend on its folder; the arm64 ones, made by the same script from the
# same sources, and the static C and C++ runtime and OpenSSL are the
# machine's (scripts/linux-deps.sh, scripts/static-runtime.sh), kept under
# stamps that name the very inputs the archive holds.
#
# The release goes on behind a security update here (--allow-behind):
# scripts/inputs.sh check has said which inputs are.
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

log_prefix=reproducible
# shellcheck source=lib/steps.sh
source scripts/lib/steps.sh
started=$(date +%s)
fail() {
  log "FAILED: $*"
  exit 1
}

for tool in faketime diffoscope node; do
  command -v "$tool" >/dev/null || fail "$tool is missing (scripts/setup.sh installs it)"
done
tests/sbom/install.sh

# The source as it stands (what git tracks and what it would add), not the
# build folders. The second build's folder differs in name and depth.
SOURCE_DATE_EPOCH=$(git log -1 --format=%ct)
KIT_SOURCE_COMMIT=$(git rev-parse HEAD)
export SOURCE_DATE_EPOCH KIT_SOURCE_COMMIT
rm -rf "$out"
first=$out/a/src
second=$out/second-build/elsewhere/tarvex-kit
mkdir -p "$first" "$second"
git ls-files -z --cached --others --exclude-standard |
  while IFS= read -r -d '' f; do [ -e "$f" ] && printf '%s\n' "$f"; done >"$out/kit-files"
tr '\n' '\0' <"$out/kit-files" | tar --null -T - -cf - | tar -xf - -C "$first"

# The first copy builds with its own folders for everything.
build() {
  local src=$1
  shift
  KIT_RELEASE_WORK="$src/build-release" KIT_WINDOWS_DEPS="$src/build-win/deps" \
    KIT_LINUX_DEPS="$src/build-linux/deps" KIT_LINUX_ARM64_DEPS="$src/build-linux-arm64/deps" \
    KIT_SOURCE_FILES="$out/kit-files" \
    "$@" "$src/scripts/release.sh" $linux --allow-behind "$src/dist" 2>"$src.log" ||
    { tail -n 30 "$src.log" >&2; fail "the build in $src failed (log: $src.log)"; }
}

if [ -n "$reuse" ]; then
  # The first build is the given one, of the source itself: its artifacts
  # land where the copy's would.
  log "first build: $reuse${reuse_arm64:+ and $reuse_arm64}, packed as it stands"
  rm -rf "$first"
  mkdir -p "$first"
  KIT_RELEASE_LINUX_BUILD=$reuse KIT_RELEASE_ARM64_BUILD=$reuse_arm64 \
    KIT_RELEASE_WORK="$out/a/work" \
    scripts/release.sh --linux --allow-behind "$first/dist" 2>"$first.log" ||
    { tail -n 30 "$first.log" >&2; fail "packing $reuse failed (log: $first.log)"; }
else
  log "first build: $first (umask 022, LC_ALL=C, TZ=UTC)"
  (umask 022 && LC_ALL=C TZ=UTC build "$first")
fi
ahead=$(date -u -d '+400 days' '+%Y-%m-%d %H:%M:%S')
sources=("$first"/dist/tarvex-setup-kit-*-sources.tar.gz)
[ -f "${sources[0]}" ] || fail "the first build made no sources archive"
if [ -z "$linux" ]; then
  # The zip's libraries are built from the archive's sources as well.
  second_flags=()
else
  second_flags=(--linux)
fi
# The second build is made from the first's sources archive alone, in a
# network namespace of its own with nothing but loopback: what it builds
# cannot depend on what a mirror offers that day.
log "second build: from ${sources[0]##*/} in $second, no network (umask 077, LC_ALL=C.UTF-8," \
    "TZ=Pacific/Kiritimati, clock at $ahead UTC)"
(umask 077 && LC_ALL=C.UTF-8 TZ=Pacific/Kiritimati KIT_FROM_SOURCES_DIR="$second/unpacked" \
   KIT_LINUX_DEPS_ANEW=x86_64-linux-musl \
   unshare --net faketime -f "@$ahead" \
   "$root/scripts/release.sh" "${second_flags[@]}" --from-sources "${sources[0]}" "$second/dist" \
   2>"$second.log") ||
  { tail -n 30 "$second.log" >&2; fail "the build from the sources archive failed (log: $second.log)"; }

log "SHA256SUMS of the first build:"
sed 's/^/  /' "$first/dist/SHA256SUMS" >&2
if ! cmp -s "$first/dist/SHA256SUMS" "$second/dist/SHA256SUMS"; then
  diff "$first/dist/SHA256SUMS" "$second/dist/SHA256SUMS" >&2 || true
fi
if ! diffoscope --no-progress --exclude-directory-metadata=yes \
     "$first/dist" "$second/dist" >"$out/diffoscope.txt" 2>&1; then
  head -n 200 "$out/diffoscope.txt" >&2
  fail "the two builds differ (diffoscope's report: $out/diffoscope.txt)"
fi
log "diffoscope: no difference between the two dist/ folders"

node tests/sbom/validate.js "$first"/dist/*.cdx.json >&2 ||
  fail "a bill of materials does not validate against the CycloneDX schema"

log "PASSED in $(( $(date +%s) - started )) s: both builds are the same bytes"
