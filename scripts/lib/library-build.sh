# shellcheck shell=bash
# What the library builds share (windows/deps.sh for Windows,
# scripts/linux-deps.sh for Linux): the folder, the Debian packages and source
# packages, the stamps and versions, the Connector/C feature lists and the
# hiredis build. Sourced with the libraries' folder as its argument:
#
#   source scripts/lib/library-build.sh DIR
#
# The script that sources it sets cc, ar, packages, toolchain_text, the
# mariadb_* and hiredis_* settings, cmake_target and install_mariadb for its
# target before it runs a step.

# shellcheck source=steps.sh
source "$(dirname "${BASH_SOURCE[0]}")/steps.sh"
# shellcheck source=inputs.sh
source "$(dirname "${BASH_SOURCE[0]}")/inputs.sh"

dir=${1:?the libraries folder}
mkdir -p "$dir"
dir=$(cd "$dir" && pwd)
src="$dir/src"        # unpacked source packages
work="$dir/build"     # build trees
stamps="$dir/stamps"
mkdir -p "$src" "$work" "$stamps" "$dir/include" "$dir/lib"

jobs=${JOBS:-2}

sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"

# --- Debian packages -------------------------------------------------------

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

# The source package NAME as inputs.lock names it, copied once under
# $src/NAME-VERSION for this folder's build (which may patch its copy), and
# prints "NAME VERSION FOLDER".
fetch_source() {
  local name=$1 line version pristine folder
  line=$(lock_line source "$name") || return 1
  read -r _ _ version _ <<<"$line"
  folder="$src/$name-${version#*:}"
  if [ "$(cat "$folder/.unpacked" 2>/dev/null)" != "$line" ]; then
    pristine=$(pristine_source "$name") || return 1
    rm -rf "$folder"
    cp -a "$pristine/tree" "$folder"
    echo "$line" >"$folder/.unpacked"
  fi
  echo "$name $version $folder"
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
# into it (options, committed sources it uses, the lock's line of its
# source) and the target's toolchain_text (its compiler).
recipe() {
  { printf '%s\n' "$@"; printf '%s\n' "$toolchain_text"; } | sha256sum | cut -c1-16
}
done_already() { [ -f "$stamps/$1" ] && [ "$(cat "$stamps/$1")" = "$2" ]; }
mark_done() { echo "$2" >"$stamps/$1"; }

# Applies the kit's fixes to a library's unpacked source, each once: a patch
# already in the tree is passed over. A tree unpacked for one target is never
# shared with another (each libraries folder has its own src/).
apply_patches() {
  local folder=$1 patch
  shift
  for patch in "$@"; do
    patch -d "$folder" -p1 -R --dry-run --force <"$patch" >/dev/null 2>&1 && continue
    patch -d "$folder" -p1 --forward <"$patch" >/dev/null ||
      { log "cannot apply $(basename "$patch")"; return 1; }
  done
}

# --- MariaDB Connector/C (the libmariadb/ folder of Debian's mariadb) -------

# What every build of the kit's Connector/C leaves out, and the login methods
# it builds in (the ones the kit allows; no dialog, no GSSAPI) with the plain
# socket, for Windows and Linux alike.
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

# --- MariaDB Connector/C (the libmariadb/ folder of Debian's mariadb) -------

# Builds the static library with the target's mariadb_options and
# cmake_target, its mariadb_patches applied to the source, and puts it with
# its headers into DIR by the target's install_mariadb BUILD; once per recipe.
build_mariadb() {
  local locked id name version folder build="$work/mariadb"
  locked=$(lock_line source mariadb) || return 1
  id=$(recipe "${mariadb_options[@]}" "${cmake_target[@]}" "$(cat "${mariadb_patches[@]}")" "$locked")
  done_already mariadb "$id" && return 0
  read -r name version folder < <(fetch_source mariadb)
  [ -n "${folder:-}" ] || return 1
  apply_patches "$folder/libmariadb" "${mariadb_patches[@]}"
  log "building Connector/C${target:+ for $target} from $name $version"
  rm -rf "$build"
  # The options cover every plugin, so some are unused on a platform.
  cmake -S "$folder/libmariadb" -B "$build" --no-warn-unused-cli \
    "${cmake_target[@]}" "${mariadb_options[@]}" >"$build.log" 2>&1 ||
    { tail -n 30 "$build.log" >&2; return 1; }
  # Only the static library: not the shared one, nor the tools.
  cmake --build "$build" --target mariadbclient -j "$jobs" >>"$build.log" 2>&1 ||
    { tail -n 30 "$build.log" >&2; return 1; }
  rm -rf "$dir/include/mariadb" "$dir/lib/libmariadbclient.a"
  install_mariadb "$build" >>"$build.log" 2>&1 || { tail -n 30 "$build.log" >&2; return 1; }
  record_version mariadb "$version"
  # Connector/C's own version, as its CMakeLists.txt sets it, and that of its
  # own copy of zlib, built in (WITH_EXTERNAL_ZLIB=OFF).
  record_version mariadb-connector-c "$(sed -nE \
    's/^SET\(CPACK_PACKAGE_VERSION_(MAJOR|MINOR|PATCH) ([0-9]+)\)/\2/p' \
    "$folder/libmariadb/CMakeLists.txt" | paste -sd.)"
  record_version zlib "$(sed -nE 's/^#define ZLIB_VERSION "([^"]+)".*/\1/p' \
    "$folder/libmariadb/external/zlib/zlib.h")"
  mark_done mariadb "$id"
}

# --- hiredis: the reply reader and the command encoder ----------------------

# Compiles hiredis_sources (files of the source package, or absolute paths of
# the kit's own stand-ins, whose text is part of the recipe) with
# hiredis_cflags into DIR/lib/libhiredis.a beside hiredis_headers, once per
# recipe. Each target's script sets the three and hiredis_ar_flags.
build_hiredis() {
  local locked id name version folder build="$work/hiredis" f own=() objects=()
  for f in "${hiredis_sources[@]}"; do
    case $f in /*) own+=("$(cat "$f")") ;; esac
  done
  locked=$(lock_line source hiredis) || return 1
  id=$(recipe "${hiredis_cflags[@]}" "${hiredis_headers[@]}" "${own[@]}" "$locked")
  done_already hiredis "$id" && return 0
  read -r name version folder < <(fetch_source hiredis)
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

# --- fmt and nlohmann/json: header-only, from the packages the lock names ---

# Their headers go beside the libraries' (so that the rest of the build
# machine's /usr/include stays off the path; fmt is then used with
# FMT_HEADER_ONLY), their copyright files into DIR/notices/, and
# "fmt SOURCE VERSION" and "nlohmann-json SOURCE VERSION" into VERSIONS.
header_only_libraries() {
  local entry package arch what unpacked deb source
  for entry in libfmt-dev:amd64:fmt nlohmann-json3-dev:all:nlohmann-json; do
    IFS=: read -r package arch what <<<"$entry"
    deb=$(locked_deb "$package" "$arch") || return 1
    unpacked=$work/$package
    unpack_locked_deb "$package" "$arch" "$unpacked" || return 1
    rm -rf "${dir:?}/include/${what%-json}"
    cp -a "$unpacked/usr/include/${what%-json}" "$dir/include/"
    mkdir -p "$dir/notices"
    cp "$unpacked/usr/share/doc/$package/copyright" "$dir/notices/$what-copyright.txt"
    source=$(dpkg-deb -f "$deb" Source)
    record_version "$what" "${source%% *} $(dpkg-deb -f "$deb" Version)"
    rm -rf "$unpacked"
  done
}
