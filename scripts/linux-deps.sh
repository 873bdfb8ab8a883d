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
#                 fmt/ and nlohmann/ of the packages inputs.lock names
#   DIR/notices/  the copyright files of those two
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
# finds every stamp up to date does nothing. The finished folder is also kept
# per machine (/var/cache/tarvex-kit/linux-deps), so another clone's build
# takes it instead of building it again.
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
packages=(dpkg-dev cmake make patch)

# Every step's recipe names the target and the runtime it is built with
# (whose folder name is the hash of its own recipe).
toolchain_text="$target $runtime"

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

# Its headers by the library's own rules; its library rules also want the
# shared library, so the static one is copied as it is.
install_mariadb() {  # BUILD
  cmake -DCMAKE_INSTALL_PREFIX="$dir" -DCMAKE_INSTALL_COMPONENT=Development \
    -P "$1/include/cmake_install.cmake" &&
    cp "$1/libmariadb/libmariadbclient.a" "$dir/lib/"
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

# The finished libraries are kept per machine as well, by the recipe of the
# whole folder: the scripts and toolchain files that make it, the lock's
# lines of its inputs, the target and the runtime's own stamps. What they
# hold does not depend on the folder (the prefix maps above), so a build
# folder of any clone takes them as they are. KIT_LINUX_DEPS_ANEW names
# targets whose libraries are built anew all the same (the reproducibility
# check's build from a sources archive names x86_64-linux-musl).
if [ "$(id -u)" -eq 0 ]; then
  deps_cache=/var/cache/tarvex-kit/linux-deps
else
  deps_cache=${XDG_CACHE_HOME:-$HOME/.cache}/tarvex-kit/linux-deps
fi
folder_recipe() {
  local locked=()
  locked+=("$(lock_line source mariadb)") || return 1
  locked+=("$(lock_line source hiredis)") || return 1
  locked+=("$(lock_line deb libfmt-dev amd64)") || return 1
  locked+=("$(lock_line deb nlohmann-json3-dev all)") || return 1
  { cat "$root/scripts/linux-deps.sh" "$root/scripts/lib/library-build.sh" "$root/scripts/lib/inputs.sh" \
        "$root/scripts/lib/steps.sh" "$root/cmake/$target.cmake" "$root/cmake/LinuxStatic.cmake" \
        "${mariadb_patches[@]}"
    printf '%s\n' "${locked[@]}" "$target" "$runtime"
    cat "$runtime"/stamps/*
  } | sha256sum | cut -c1-16
}
cached=""
case " ${KIT_LINUX_DEPS_ANEW:-} " in
  *" $target "*) ;;
  *) cached=$deps_cache/$target-$(folder_recipe) ;;
esac
take_cached() {
  rm -rf "${dir:?}/include" "$dir/lib" "$dir/notices"
  cp -a "$cached/include" "$cached/lib" "$cached/notices" "$dir/"
  cp "$cached/VERSIONS" "$dir/VERSIONS"
}
keep_for_the_machine() {
  mkdir -p "$deps_cache"
  rm -rf "$cached.new"
  mkdir "$cached.new"
  cp -a "$dir/include" "$dir/lib" "$dir/notices" "$dir/VERSIONS" "$cached.new/"
  rm -rf "$cached"
  mv "$cached.new" "$cached"
}

timed "Debian packages" install_packages
if [ -n "$cached" ] && [ -f "$cached/VERSIONS" ]; then
  timed "libraries built on this machine" take_cached
else
  record_version target "$target"
  timed "Connector/C" build_mariadb
  timed "hiredis" build_hiredis
  timed "header-only libraries" header_only_libraries
  # What the programs link besides: the runtime's parts, by their sources.
  while read -r what version; do record_version "$what" "$version"; done <"$runtime/VERSIONS"
  [ -z "$cached" ] || keep_for_the_machine
fi
echo "$runtime" >"$dir/runtime"
log "ready: $dir"
cat "$dir/VERSIONS" >&2
