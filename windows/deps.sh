#!/usr/bin/env bash
# Builds the Windows (x86_64, MinGW-w64) libraries the kit links, from Debian's
# own source packages, into one folder:
#
#   windows/deps.sh [DIR]        DIR defaults to build-win/deps
#
#   DIR/include/   mysql.h & co., hiredis/, gtest/, gmock/, and links to the
#                  host's header-only fmt/ and nlohmann/
#   DIR/lib/       libmariadbclient.a, libhiredis.a, libgtest*.a, libgmock*.a
#   DIR/VERSIONS   the source version of each library
#
# Each library is built once: a stamp under DIR/stamps records it, and a run
# that finds every stamp does nothing. Delete a stamp (or DIR) to rebuild.
# Installs the Debian packages it needs with apt-get (root, or through sudo).
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/.." && pwd)
toolchain="$root/cmake/mingw-w64-x86_64.cmake"

dir=${1:-"$root/build-win/deps"}
mkdir -p "$dir"
dir=$(cd "$dir" && pwd)
src="$dir/src"        # unpacked source packages
work="$dir/build"     # build trees
stamps="$dir/stamps"
mkdir -p "$src" "$work" "$stamps" "$dir/include" "$dir/lib"

jobs=${JOBS:-2}
triplet=x86_64-w64-mingw32
cc=$triplet-gcc-posix
ar=$triplet-ar

sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"

log() { printf '[deps] %s\n' "$*" >&2; }

# Seconds since $1 (a `date +%s%N` reading), to a tenth.
seconds_since() {
  local ms=$(( ($(date +%s%N) - $1) / 1000000 ))
  printf '%d.%d' $((ms / 1000)) $((ms % 1000 / 100))
}

# Runs a named step and says how long it took.
timed() {
  local name=$1 start
  shift
  start=$(date +%s%N)
  "$@"
  log "$(printf '%-28s %7s s' "$name" "$(seconds_since "$start")")"
}

# --- Debian packages -------------------------------------------------------

packages=(
  dpkg-dev cmake make patch
  gcc-mingw-w64-x86-64-posix g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64
  googletest libfmt-dev nlohmann-json3-dev
  wine wine64
)

install_packages() {
  local missing=() package
  for package in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'ok installed'; then
      missing+=("$package")
    fi
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  log "installing: ${missing[*]}"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends \
    "${missing[@]}" >/dev/null
}

# --- Debian source packages -----------------------------------------------

codename=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
deb_src_file=/etc/apt/sources.list.d/deps-deb-src.sources
apt_updated=""

has_deb_src() {
  # A deb-src entry for this machine's suite, in either format.
  local f
  for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [ -f "$f" ] || continue
    grep -Eq "^[[:space:]]*deb-src[[:space:]].*[[:space:]]$codename([[:space:]]|$)" "$f" && return 0
  done
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] || continue
    awk -v suite="$codename" '
      BEGIN { RS = ""; FS = "\n"; found = 0 }
      {
        types = ""; suites = ""; enabled = 1
        for (i = 1; i <= NF; i++) {
          if ($i ~ /^Types:/) types = $i
          if ($i ~ /^Suites:/) suites = $i
          if ($i ~ /^Enabled:[[:space:]]*no/) enabled = 0
        }
        if (enabled && types ~ /deb-src/ && (" " suites " ") ~ (" " suite "[ \n]")) found = 1
      }
      END { exit !found }' "$f" && return 0
  done
  return 1
}

add_deb_src() {
  has_deb_src && return 0
  local new
  if [ -f /etc/apt/sources.list.d/debian.sources ]; then
    # Every binary entry of the machine's suite, again as a source entry: same
    # URIs, suites, components and key.
    new=$(awk -v suite="$codename" '
      BEGIN { RS = ""; FS = "\n" }
      {
        types = ""; out = ""; enabled = 1; kept = 0
        for (i = 1; i <= NF; i++) {
          line = $i
          if (line ~ /^#/) continue
          if (line ~ /^[ \t]/) {               # a folded field goes on
            if (kept) out = out line "\n"
            continue
          }
          kept = 0
          if (line ~ /^Types:/) { types = line; continue }
          if (line ~ /^Enabled:[[:space:]]*no/) enabled = 0
          if (line ~ /^(URIs|Suites|Components|Signed-By|Trusted|Architectures):/) {
            out = out line "\n"; kept = 1
          }
        }
        if (enabled && types ~ /[[:space:]]deb([[:space:]]|$)/ && out ~ ("Suites:.*" suite)) {
          if (n++) printf "\n"
          printf "Types: deb-src\n%s", out
        }
      }' /etc/apt/sources.list.d/debian.sources)
    [ -n "$new" ] || { log "no '$codename' entry in debian.sources"; return 1; }
    log "adding $deb_src_file"
    printf '%s\n' "$new" | $sudo tee "$deb_src_file" >/dev/null
  else
    # One-line format: repeat each "deb" line of the suite as "deb-src".
    new=$(grep -hE "^[[:space:]]*deb[[:space:]].*[[:space:]]$codename" \
            /etc/apt/sources.list /etc/apt/sources.list.d/*.list 2>/dev/null |
          sed -E 's/^[[:space:]]*deb[[:space:]]/deb-src /' || true)
    [ -n "$new" ] || { log "no '$codename' entry in the apt sources"; return 1; }
    deb_src_file=/etc/apt/sources.list.d/deps-deb-src.list
    log "adding $deb_src_file"
    printf '%s\n' "$new" | $sudo tee "$deb_src_file" >/dev/null
  fi
  apt_updated=""
}

apt_update_once() {
  [ -n "$apt_updated" ] && return 0
  $sudo apt-get update -qq
  apt_updated=1
}

# Prints "NAME VERSION" for each source package version that builds binary
# $1, newest first.
source_candidates() {
  local list name version i j n
  list=$(apt-cache showsrc "$1" 2>/dev/null | awk -v bin="$1" '
    /^Package:/ { pkg = $2 }
    /^Binary:/  { ok = 0; line = $0; sub(/^Binary:/, "", line); gsub(/,/, " ", line)
                  n = split(line, names, " "); for (i = 1; i <= n; i++) if (names[i] == bin) ok = 1 }
    /^Version:/ { ver = $2 }
    /^$/        { if (ok && pkg != "") print pkg, ver; ok = 0; pkg = "" }
    END         { if (ok && pkg != "") print pkg, ver }' | sort -u) || true
  local names=() versions=()
  while read -r name version; do
    [ -n "$name" ] || continue
    names+=("$name") versions+=("$version")
  done <<<"$list"
  n=${#names[@]}
  for ((i = 0; i < n; i++)); do         # selection sort by Debian version
    for ((j = i + 1; j < n; j++)); do
      if dpkg --compare-versions "${versions[j]}" gt "${versions[i]}"; then
        name=${names[i]} version=${versions[i]}
        names[i]=${names[j]} versions[i]=${versions[j]}
        names[j]=$name versions[j]=$version
      fi
    done
    echo "${names[i]} ${versions[i]}"
  done
}

# Unpacks the newest source package that builds binary $1 and can be
# downloaded (a suite may list a version whose files its mirror lacks) under
# $src/NAME-VERSION, once, and prints "NAME VERSION FOLDER". Further arguments
# name the top-level paths of the source tree to keep; the rest is deleted.
fetch_source() {
  local binary=$1 candidates name version folder unpacked fetch="$src/.fetch" start keep entry name_kept
  shift
  candidates=$(source_candidates "$binary")
  # A folder unpacked by an earlier run is reused as long as apt still lists it.
  while read -r name version; do
    [ -n "$name" ] || continue
    folder="$src/$name-${version#*:}"
    if [ -f "$folder/.unpacked" ]; then
      echo "$name $version $folder"
      return 0
    fi
  done <<<"$candidates"
  if [ -z "$candidates" ]; then
    add_deb_src
    apt_update_once
    candidates=$(source_candidates "$binary")
  fi
  [ -n "$candidates" ] || { log "no source package builds $binary"; return 1; }
  while read -r name version; do
    folder="$src/$name-${version#*:}"
    rm -rf "$folder" "$fetch"
    mkdir -p "$fetch"
    # apt downloads as its own user where it can write.
    if [ "$(id -u)" -eq 0 ] && id _apt >/dev/null 2>&1; then chown _apt "$fetch"; fi
    start=$(date +%s%N)
    if (cd "$fetch" && apt-get source -q "$name=$version") >"$fetch.log" 2>&1; then
      unpacked=$(find "$fetch" -mindepth 1 -maxdepth 1 -type d | head -n1)
      if [ -n "$unpacked" ]; then
        if [ $# -gt 0 ]; then
          for entry in "$unpacked"/* "$unpacked"/.[!.]*; do
            [ -e "$entry" ] || continue
            keep=""
            for name_kept in "$@"; do [ "$(basename "$entry")" = "$name_kept" ] && keep=1; done
            [ -n "$keep" ] || rm -rf "$entry"
          done
        fi
        mv "$unpacked" "$folder"
        rm -rf "$fetch" "$fetch.log"
        touch "$folder/.unpacked"
        log "apt-get source $name=$version: $(seconds_since "$start") s"
        echo "$name $version $folder"
        return 0
      fi
    fi
    log "could not fetch the source $name=$version ($(grep -m1 '^E:' "$fetch.log" || true))"
  done <<<"$candidates"
  [ -f "$fetch.log" ] && tail -n 20 "$fetch.log" >&2
  rm -rf "$fetch" "$fetch.log"
  log "no version of the source of $binary could be fetched"
  return 1
}

record_version() {
  local what=$1 version=$2 file="$dir/VERSIONS"
  touch "$file"
  grep -v "^$what " "$file" >"$file.new" || true
  echo "$what $version" >>"$file.new"
  sort "$file.new" >"$file"
  rm -f "$file.new"
}

# A step is done when its stamp holds the same recipe: a hash of what went
# into it (options, committed sources it uses, the toolchain file).
recipe() {
  { printf '%s\n' "$@"; cat "$toolchain"; } | sha256sum | cut -c1-16
}
done_already() { [ -f "$stamps/$1" ] && [ "$(cat "$stamps/$1")" = "$2" ]; }
mark_done() { echo "$2" >"$stamps/$1"; }

cmake_cross=(
  -DCMAKE_TOOLCHAIN_FILE="$toolchain"
  -DWINDOWS_DEPS_DIR="$dir"
  -DCMAKE_BUILD_TYPE=Release
  -DCMAKE_INSTALL_PREFIX="$dir"
)

# --- MariaDB Connector/C (the libmariadb/ folder of Debian's mariadb) -------

# What every build of the kit's Connector/C leaves out, and the login methods
# it builds in (the ones the kit allows; no dialog, no GSSAPI) with the plain
# socket: scripts/linux-deps.sh uses the same two lists.
connector_features=(
  -DWITH_UNIT_TESTS=OFF
  -DWITH_CURL=OFF
  -DWITH_DYNCOL=OFF
  -DWITH_EXTERNAL_ZLIB=OFF
  -DWITH_ICONV=OFF
  -DWITH_MYSQLCOMPAT=OFF
)
connector_plugins=(
  -DCLIENT_PLUGIN_MYSQL_NATIVE_PASSWORD=STATIC
  -DCLIENT_PLUGIN_CACHING_SHA2_PASSWORD=STATIC
  -DCLIENT_PLUGIN_SHA256_PASSWORD=STATIC
  -DCLIENT_PLUGIN_CLIENT_ED25519=STATIC
  -DCLIENT_PLUGIN_MYSQL_CLEAR_PASSWORD=STATIC
  -DCLIENT_PLUGIN_MYSQL_OLD_PASSWORD=STATIC
  -DCLIENT_PLUGIN_DIALOG=OFF
  -DCLIENT_PLUGIN_AUTH_GSSAPI_CLIENT=OFF
  -DCLIENT_PLUGIN_REMOTE_IO=OFF
  -DCLIENT_PLUGIN_ZSTD=OFF
  -DCLIENT_PLUGIN_REPLICATION=OFF
  -DCLIENT_PLUGIN_PVIO_SOCKET=STATIC
)

mariadb_options=(
  -DINSTALL_LIBDIR=lib
  -DINSTALL_INCLUDEDIR=include/mariadb
  -DINSTALL_PLUGINDIR=lib/plugin
  -DWITH_SSL=SCHANNEL
  "${connector_features[@]}"
  -DWITH_MSI=OFF
  -DWITH_SIGNCODE=OFF
  "${connector_plugins[@]}"
  -DCLIENT_PLUGIN_PVIO_NPIPE=STATIC
  -DCLIENT_PLUGIN_PVIO_SHMEM=STATIC   # its choices are STATIC or DYNAMIC (a DLL)
  # The library ends up inside the programs: its build folder must not, or
  # two builds of the same commit in different folders would differ.
  "-DCMAKE_C_FLAGS=-ffile-prefix-map=$dir=windeps"
)

# Fixes to Connector/C's own source, each applied once to the unpacked tree.
# schannel-failed-handshake: a failed TLS handshake deletes its security
# context and then queries it; Wine's Schannel crashes on that.
mariadb_patches=("$here/schannel-failed-handshake.patch")

apply_patches() {
  local folder=$1 patch
  shift
  for patch in "$@"; do
    patch -d "$folder" -p1 -R --dry-run --force <"$patch" >/dev/null 2>&1 && continue
    patch -d "$folder" -p1 --forward <"$patch" >/dev/null ||
      { log "cannot apply $(basename "$patch")"; return 1; }
  done
}

build_mariadb() {
  local id name version folder build="$work/mariadb"
  id=$(recipe "${mariadb_options[@]}" "$(cat "${mariadb_patches[@]}")")
  done_already mariadb "$id" && return 0
  read -r name version folder < <(fetch_source libmariadb-dev libmariadb debian)
  [ -n "${folder:-}" ] || return 1
  apply_patches "$folder/libmariadb" "${mariadb_patches[@]}"
  log "building Connector/C from $name $version"
  rm -rf "$build"
  # The options cover every plugin, so some are unused on this platform.
  cmake -S "$folder/libmariadb" -B "$build" --no-warn-unused-cli \
    "${cmake_cross[@]}" "${mariadb_options[@]}" >"$build.log" 2>&1 ||
    { tail -n 30 "$build.log" >&2; return 1; }
  # Only the static library: not the DLL, nor the tools.
  cmake --build "$build" --target mariadbclient -j "$jobs" >>"$build.log" 2>&1 ||
    { tail -n 30 "$build.log" >&2; return 1; }
  rm -rf "$dir/include/mariadb" "$dir/lib/libmariadbclient.a"
  cmake --install "$build" --component Development >>"$build.log" 2>&1 ||
    { tail -n 30 "$build.log" >&2; return 1; }
  record_version mariadb "$version"
  # Connector/C's own version, as its CMakeLists.txt sets it.
  record_version mariadb-connector-c "$(sed -nE \
    's/^SET\(CPACK_PACKAGE_VERSION_(MAJOR|MINOR|PATCH) ([0-9]+)\)/\2/p' \
    "$folder/libmariadb/CMakeLists.txt" | paste -sd.)"
  mark_done mariadb "$id"
}

# --- hiredis: the reply reader and the command encoder ----------------------

hiredis_stub="$here/hiredis-net-unavailable.c"
hiredis_cflags=(
  -std=c99 -O2 -Wall
  # hiredis.c reports socket errors with POSIX strerror_r, which MinGW lacks.
  '-Dstrerror_r(errnum,buf,len)=strerror_s(buf,len,errnum)'
  "-ffile-prefix-map=$dir=windeps"
)
hiredis_headers=(hiredis.h read.h sds.h alloc.h)

# read.c is the reply reader; hiredis.c holds the command encoder and the
# reply objects the reader makes by default; sds.c and alloc.c are what
# those two need. net.c and async.c (the POSIX networking) stay out: a
# stand-in for net.c lets hiredis.c link as it is.
hiredis_sources=(read.c sds.c alloc.c hiredis.c "$hiredis_stub")
hiredis_ar_flags=rcs

# Compiles hiredis_sources (files of the source package, or absolute paths of
# the kit's own stand-ins, whose text is part of the recipe) with
# hiredis_cflags into DIR/lib/libhiredis.a beside hiredis_headers, once per
# recipe. scripts/linux-deps.sh sets the three for Linux.
build_hiredis() {
  local id name version folder build="$work/hiredis" f own=() objects=()
  for f in "${hiredis_sources[@]}"; do
    case $f in /*) own+=("$(cat "$f")") ;; esac
  done
  id=$(recipe "${hiredis_cflags[@]}" "${hiredis_headers[@]}" "${own[@]}")
  done_already hiredis "$id" && return 0
  read -r name version folder < <(fetch_source libhiredis-dev)
  [ -n "${folder:-}" ] || return 1
  log "building hiredis${target:+ for $target} from $name $version"
  rm -rf "$build"
  mkdir -p "$build"
  for f in "${hiredis_sources[@]}"; do
    case $f in /*) ;; *) f="$folder/$f" ;; esac
    [ -f "$f" ] || continue           # alloc.c is newer than some versions
    objects+=("$build/$(basename "${f%.c}").o")
    "$cc" "${hiredis_cflags[@]}" -I"$folder" -c "$f" -o "${objects[-1]}" 2>>"$build.log" ||
      { cat "$build.log" >&2; return 1; }
  done
  rm -f "$dir/lib/libhiredis.a"
  "$ar" "$hiredis_ar_flags" "$dir/lib/libhiredis.a" "${objects[@]}"
  rm -rf "$dir/include/hiredis"
  mkdir -p "$dir/include/hiredis"
  for f in "${hiredis_headers[@]}"; do
    [ -f "$folder/$f" ] && cp "$folder/$f" "$dir/include/hiredis/"
  done
  record_version hiredis "$version"
  mark_done hiredis "$id"
}

# --- GoogleTest, from the sources Debian ships in /usr/src/googletest --------

gtest_options=(-DBUILD_GMOCK=ON -DINSTALL_GTEST=ON -DBUILD_SHARED_LIBS=OFF
               -Dgtest_build_tests=OFF -Dgtest_build_samples=OFF)

build_gtest() {
  local id version build="$work/googletest"
  version=$(dpkg-query -W -f='${Version}' googletest)
  id=$(recipe "$version" "${gtest_options[@]}")
  done_already googletest "$id" && return 0
  log "building GoogleTest $version"
  rm -rf "$build"
  cmake -S /usr/src/googletest -B "$build" "${cmake_cross[@]}" "${gtest_options[@]}" \
    >"$build.log" 2>&1 || { tail -n 30 "$build.log" >&2; return 1; }
  cmake --build "$build" -j "$jobs" >>"$build.log" 2>&1 ||
    { tail -n 30 "$build.log" >&2; return 1; }
  rm -rf "$dir/include/gtest" "$dir/include/gmock"
  cmake --install "$build" >>"$build.log" 2>&1 || { tail -n 30 "$build.log" >&2; return 1; }
  record_version googletest "$version"
  mark_done googletest "$id"
}

# --- fmt and nlohmann/json: header-only, the host's own headers ------------
# Only these two folders of /usr/include are linked in: the rest of it is the
# build host's and must stay off a Windows include path. fmt is then used with
# FMT_HEADER_ONLY.

link_headers() {
  local name package version
  for name in fmt nlohmann; do
    [ -d "/usr/include/$name" ] || { log "/usr/include/$name is missing"; return 1; }
    if [ "$(readlink "$dir/include/$name" 2>/dev/null)" != "/usr/include/$name" ]; then
      rm -rf "$dir/include/$name"
      ln -s "/usr/include/$name" "$dir/include/$name"
    fi
  done
  for package in libfmt-dev nlohmann-json3-dev; do
    version=$(dpkg-query -W -f='${Version}' "$package")
    grep -qx "$package $version" "$dir/VERSIONS" 2>/dev/null || record_version "$package" "$version"
  done
}

# --- main ------------------------------------------------------------------

if [ "${BASH_SOURCE[0]}" = "$0" ]; then
  timed "Debian packages" install_packages
  timed "Connector/C" build_mariadb
  timed "hiredis" build_hiredis
  timed "GoogleTest" build_gtest
  timed "fmt, nlohmann/json" link_headers
  log "ready: $dir"
  cat "$dir/VERSIONS" >&2
fi
