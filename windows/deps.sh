#!/usr/bin/env bash
# Builds the Windows (x86_64, MinGW-w64) libraries the kit links, from Debian's
# own source packages, into one folder:
#
#   windows/deps.sh [DIR]        DIR defaults to build-win/deps
#
#   DIR/include/   mysql.h & co., hiredis/, gtest/, gmock/, and the
#                  header-only fmt/ and nlohmann/ of the packages inputs.lock
#                  names (their copyright files in DIR/notices/)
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

# shellcheck source=../scripts/lib/library-build.sh
source "$root/scripts/lib/library-build.sh" "${1:-"$root/build-win/deps"}"

triplet=x86_64-w64-mingw32
cc=$triplet-gcc-posix
ar=$triplet-ar

# --- Debian packages -------------------------------------------------------

packages=(
  dpkg-dev cmake make patch
  gcc-mingw-w64-x86-64-posix g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64
  googletest
  wine wine64
)

# A Windows step's recipe names the toolchain file's text.
toolchain_text=$(cat "$toolchain")

cmake_target=(
  -DCMAKE_TOOLCHAIN_FILE="$toolchain"
  -DWINDOWS_DEPS_DIR="$dir"
  -DCMAKE_BUILD_TYPE=Release
  -DCMAKE_INSTALL_PREFIX="$dir"
)

# --- MariaDB Connector/C (the libmariadb/ folder of Debian's mariadb) -------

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

install_mariadb() {  # BUILD
  cmake --install "$1" --component Development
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

# build_hiredis is scripts/lib/library-build.sh's; these settings are Windows'.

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
  cmake -S /usr/src/googletest -B "$build" "${cmake_target[@]}" "${gtest_options[@]}" \
    >"$build.log" 2>&1 || { tail -n 30 "$build.log" >&2; return 1; }
  cmake --build "$build" -j "$jobs" >>"$build.log" 2>&1 ||
    { tail -n 30 "$build.log" >&2; return 1; }
  rm -rf "$dir/include/gtest" "$dir/include/gmock"
  cmake --install "$build" >>"$build.log" 2>&1 || { tail -n 30 "$build.log" >&2; return 1; }
  record_version googletest "$version"
  mark_done googletest "$id"
}

# --- main ------------------------------------------------------------------

timed "Debian packages" install_packages
timed "Connector/C" build_mariadb
timed "hiredis" build_hiredis
timed "GoogleTest" build_gtest
timed "fmt, nlohmann/json" header_only_libraries
log "ready: $dir"
cat "$dir/VERSIONS" >&2
