#!/usr/bin/env bash
# Builds the static libraries the Linux programs link, from Debian's own
# source packages, for one target, into one folder:
#
#   scripts/linux-deps.sh [--target TRIPLET] [DIR]
#
#   TRIPLET      x86_64-linux-musl or aarch64-linux-musl (default: this
#                machine's processor)
#   DIR          defaults to build-linux/deps
#
#   DIR/include/  mariadb/ (mysql.h & co.), hiredis/, and the header-only
#                 fmt/ and nlohmann/ of this machine's packages
#   DIR/lib/      libmariadbclient.a, libhiredis.a
#   DIR/VERSIONS  the source version of each library, the C and C++ runtime
#                 and OpenSSL among them
#   DIR/runtime   the folder of scripts/static-runtime.sh they are built with
#
# Everything is compiled by the static toolchain of scripts/static-runtime.sh
# (musl, libc++, OpenSSL; cached per machine), so that the programs that link
# these libraries need nothing from a host. Connector/C is built with every
# login method the kit supports linked in (the same list as the Windows
# build), TLS through that OpenSSL and its own zlib. hiredis is the reply
# reader and the command encoder, as on Windows.
#
# The helpers (Debian sources, stamps, versions) are those of
# scripts/lib/library-build.sh, which windows/deps.sh shares: each library
# is built once, a stamp under DIR/stamps records its recipe, and a run that
# finds every stamp up to date does nothing.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/.." && pwd)

target=""
if [ "${1:-}" = --target ]; then
  target=${2:?--target needs a triplet}
  shift 2
fi
dir=${1:-"$root/build-linux/deps"}
target=${target:-$(uname -m)-linux-musl}
case $target in
  x86_64-linux-musl | aarch64-linux-musl) ;;
  *) echo "[deps] unsupported target $target" >&2; exit 1 ;;
esac

runtime=$("$root/scripts/static-runtime.sh" --target "$target")

# shellcheck source=lib/library-build.sh
source "$root/scripts/lib/library-build.sh" "$dir"

cc=$runtime/bin/cc
ar=$runtime/bin/ar
packages=(dpkg-dev cmake make patch nlohmann-json3-dev libfmt-dev)

# Every step's recipe names the target and the runtime it is built with
# (whose folder name is the hash of its own recipe).
toolchain_text="$target $runtime"
recipe() {
  { printf '%s\n' "$@"; printf '%s\n' "$toolchain_text"; } | sha256sum | cut -c1-16
}

# The build folders must not show in the libraries, or two builds of the
# same commit in different folders would differ.
prefix_map="-ffile-prefix-map=$dir=linuxdeps"

# The library compiles its install prefix in (the default plugin folder);
# the build folder must not be that, so the headers are installed into DIR
# by a prefix given at install time.
no_prefix=/nonexistent
cmake_target=(
  -DCMAKE_BUILD_TYPE=Release
  -DCMAKE_INSTALL_PREFIX="$no_prefix"
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/$target.cmake"
  -DKIT_STATIC_RUNTIME_DIR="$runtime"
  # The kit's programs are position-independent: so is what they link.
  -DCMAKE_POSITION_INDEPENDENT_CODE=ON
)

# --- MariaDB Connector/C (the libmariadb/ folder of Debian's mariadb) -------

mariadb_options=(
  -DINSTALL_LIBDIR=lib
  -DINSTALL_INCLUDEDIR=include/mariadb
  -DINSTALL_PLUGINDIR=lib/plugin
  -DWITH_SSL=OPENSSL
  "${connector_features[@]}"
  "${connector_plugins[@]}"
  # No plugin is ever loaded from a folder: every login method the kit
  # allows is built in, and the default folder is one that no host has.
  -DPLUGINDIR="$no_prefix/plugin"
  # Its own warnings are not the kit's to fix; with a newer compiler than
  # its release was tried on, -Werror would stop the build on them.
  -DCMAKE_COMPILE_WARNING_AS_ERROR=OFF
  "-DCMAKE_C_FLAGS=$prefix_map"
)

# The kit's fix to Connector/C's source: TLS (OpenSSL) starts with the first
# session that asks for it, not with the library, so a run that logs in
# without TLS spends nothing on it.
mariadb_patches=("$root/packaging/tls-on-first-use.patch")

build_mariadb() {
  local id name version folder build="$work/mariadb"
  id=$(recipe "${mariadb_options[@]}" "${cmake_target[@]}" "$(cat "${mariadb_patches[@]}")")
  done_already mariadb "$id" && return 0
  read -r name version folder < <(fetch_source libmariadb-dev libmariadb debian)
  [ -n "${folder:-}" ] || return 1
  apply_patches "$folder/libmariadb" "${mariadb_patches[@]}"
  log "building Connector/C for $target from $name $version"
  rm -rf "$build"
  cmake -S "$folder/libmariadb" -B "$build" --no-warn-unused-cli \
    "${cmake_target[@]}" "${mariadb_options[@]}" >"$build.log" 2>&1 ||
    { tail -n 30 "$build.log" >&2; return 1; }
  # Only the static library: not the shared one, nor the tools.
  cmake --build "$build" --target mariadbclient -j "$jobs" >>"$build.log" 2>&1 ||
    { tail -n 30 "$build.log" >&2; return 1; }
  rm -rf "$dir/include/mariadb" "$dir/lib/libmariadbclient.a"
  # The headers by the library's own rules; its library rules also want the
  # shared library, so the static one is copied as it is.
  cmake -DCMAKE_INSTALL_PREFIX="$dir" -DCMAKE_INSTALL_COMPONENT=Development \
    -P "$build/include/cmake_install.cmake" \
    >>"$build.log" 2>&1 || { tail -n 30 "$build.log" >&2; return 1; }
  cp "$build/libmariadb/libmariadbclient.a" "$dir/lib/"
  record_version mariadb "$version"
  record_version mariadb-connector-c "$(sed -nE \
    's/^SET\(CPACK_PACKAGE_VERSION_(MAJOR|MINOR|PATCH) ([0-9]+)\)/\2/p' \
    "$folder/libmariadb/CMakeLists.txt" | paste -sd.)"
  # Its own copy of zlib, built in (WITH_EXTERNAL_ZLIB=OFF).
  record_version zlib "$(sed -nE 's/^#define ZLIB_VERSION "([^"]+)".*/\1/p' \
    "$folder/libmariadb/external/zlib/zlib.h")"
  mark_done mariadb "$id"
}

# --- hiredis: the reply reader and the command encoder ----------------------

hiredis_cflags=(-std=c99 -O2 -Wall -fPIC -D_POSIX_C_SOURCE=200112L -D_DEFAULT_SOURCE "$prefix_map")
hiredis_headers=(hiredis.h read.h sds.h alloc.h)
# read.c is the reply reader; hiredis.c holds the command encoder and the
# reply objects the reader makes by default; sds.c, alloc.c and net.c (which
# hiredis.c's connect functions call, never the kit) are what those two need
# to link.
hiredis_sources=(read.c sds.c alloc.c hiredis.c net.c)
hiredis_ar_flags=rcsD

# --- fmt and nlohmann/json: this machine's headers, header-only -------------

# Copied beside the libraries' headers, so that the rest of /usr/include,
# whose C library is not the programs', stays off the path.
copy_header_only() {
  local what
  for what in fmt nlohmann; do
    rm -rf "${dir:?}/include/$what"
    cp -a "/usr/include/$what" "$dir/include/"
  done
  record_version fmt "$(dpkg-query -W -f='${Version}' libfmt-dev)"
  record_version nlohmann-json "$(dpkg-query -W -f='${Version}' nlohmann-json3-dev)"
}

record_version target "$target"
timed "Debian packages" install_packages
timed "Connector/C" build_mariadb
timed "hiredis" build_hiredis
timed "header-only libraries" copy_header_only
# What the programs link besides: the runtime's parts, by their sources.
while read -r what version; do record_version "$what" "$version"; done <"$runtime/VERSIONS"
echo "$runtime" >"$dir/runtime"
log "ready: $dir"
cat "$dir/VERSIONS" >&2
