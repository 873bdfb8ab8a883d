# shellcheck shell=bash
# What the library builds share (windows/deps.sh for Windows,
# scripts/linux-deps.sh for Linux): the folder, the Debian packages and source
# packages, the stamps and versions, the Connector/C feature lists and the
# hiredis build. Sourced with the libraries' folder as its argument:
#
#   source scripts/lib/library-build.sh DIR
#
# The script that sources it sets cc, ar, packages, the hiredis_* settings
# and recipe() for its target before it runs a step.

# shellcheck source=steps.sh
source "$(dirname "${BASH_SOURCE[0]}")/steps.sh"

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
# into it (options, committed sources it uses, the target's compiler), which
# the target's recipe() makes.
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

# --- hiredis: the reply reader and the command encoder ----------------------

# Compiles hiredis_sources (files of the source package, or absolute paths of
# the kit's own stand-ins, whose text is part of the recipe) with
# hiredis_cflags into DIR/lib/libhiredis.a beside hiredis_headers, once per
# recipe. Each target's script sets the three and hiredis_ar_flags.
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
