#!/usr/bin/env bash
# Builds the static libraries the Linux programs link, from Debian's own
# source packages, for one target, into one folder:
#
#   scripts/linux-deps.sh [--target TRIPLET] [DIR]
#
#   TRIPLET      a GNU triplet: x86_64-linux-gnu (the default, this host's
#                compiler) or another one whose cross compiler is installed
#                (aarch64-linux-gnu-gcc for arm64)
#   DIR          defaults to build-linux/deps
#
#   DIR/include/  mariadb/ (mysql.h & co.) and hiredis/
#   DIR/lib/      libmariadbclient.a, libhiredis.a
#   DIR/VERSIONS  the source version of each library
#
# Connector/C is built with every login method the kit supports linked in
# (the same list as the Windows build), TLS through the host's shared
# OpenSSL (libssl.so.3: every supported distro ships it and keeps it patched,
# and it reads the host's own trust store) and its own zlib. hiredis is the
# reply reader and the command encoder, as on Windows.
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
  target=${2:?--target needs a GNU triplet}
  shift 2
fi
dir=${1:-"$root/build-linux/deps"}

# shellcheck source=lib/library-build.sh
source "$root/scripts/lib/library-build.sh" "$dir"

host_triplet=$(gcc -dumpmachine)
target=${target:-$host_triplet}
if [ "$target" = "$host_triplet" ]; then
  cc=gcc
  ar=ar
else
  cc=$target-gcc
  ar=$target-ar
fi
command -v "$cc" >/dev/null || { log "no C compiler for $target ($cc)"; exit 1; }

# The target's OpenSSL headers and libssl.so; the cross case takes the
# Debian package of the target's architecture (dpkg --add-architecture).
case $target in
  x86_64-linux-gnu) deb_arch=amd64 ;;
  aarch64-linux-gnu) deb_arch=arm64 ;;
  *) log "unsupported target $target"; exit 1 ;;
esac
packages=(dpkg-dev cmake make patch libssl-dev)
if [ "$target" != "$host_triplet" ]; then
  packages=(dpkg-dev cmake make patch "gcc-$target" "libssl-dev:$deb_arch")
fi

# Every step's recipe names the target and its compiler.
toolchain_text="$target $("$cc" --version | head -n1)"
if [ "$target" != "$host_triplet" ]; then
  # pkg-config, which Connector/C asks for OpenSSL, reads the target's
  # package files only, as Debian's cross builds do.
  export PKG_CONFIG_LIBDIR=/usr/lib/$target/pkgconfig:/usr/share/pkgconfig
  toolchain_text+=" PKG_CONFIG_LIBDIR=$PKG_CONFIG_LIBDIR"
fi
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
  -DCMAKE_C_COMPILER="$cc"
  -DCMAKE_AR="$(command -v "$ar")"
  # The kit's programs are position-independent: so is what they link.
  -DCMAKE_POSITION_INDEPENDENT_CODE=ON
)
if [ "$target" != "$host_triplet" ]; then
  cmake_target+=(-DCMAKE_SYSTEM_NAME=Linux -DCMAKE_SYSTEM_PROCESSOR="${target%%-*}"
                 -DCMAKE_LIBRARY_ARCHITECTURE="$target")
fi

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

build_mariadb() {
  local id name version folder build="$work/mariadb"
  id=$(recipe "${mariadb_options[@]}" "${cmake_target[@]}")
  done_already mariadb "$id" && return 0
  read -r name version folder < <(fetch_source libmariadb-dev libmariadb debian)
  [ -n "${folder:-}" ] || return 1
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

record_version target "$target"
timed "Debian packages" install_packages
timed "Connector/C" build_mariadb
timed "hiredis" build_hiredis
log "ready: $dir"
cat "$dir/VERSIONS" >&2
