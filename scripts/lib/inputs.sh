# shellcheck shell=bash
# The release's outside inputs, as inputs.lock at the top of the source names
# them, and how a build takes each: exactly the version the lock names, its
# hash checked, and a line that names the input when it is missing or not the
# one named. Nothing falls back to another version.
#
# Sourced by scripts/lib/library-build.sh (and so by every library build),
# packaging's image step and scripts/inputs.sh. Needs log() (steps.sh).
#
# The lock's lines, one input each ('#' starts a comment):
#
#   source NAME VERSION SHA256-OF-DSC KEEP    a Debian source package compiled
#                                             in; KEEP lists the paths of its
#                                             tree the build uses (',' between
#                                             them, '.' for all)
#   deb NAME VERSION ARCH SHA256              a Debian package whose files are
#                                             taken as they are
#   unfetchable NAME VERSION DATE             a newer version that a suite
#                                             listed but whose files could not
#                                             be fetched when the lock was last
#                                             moved on (scripts/inputs.sh)
#
# Where the inputs come from:
#   KIT_SOURCES_DIR   a release's sources archive, unpacked: its libraries/
#                     and debs/ serve every input, and nothing is fetched
#                     (scripts/release.sh --from-sources sets it)
#   otherwise         Debian's mirrors through apt, once per machine, into
#                     KIT_SOURCE_CACHE (default /var/cache/tarvex-kit/sources,
#                     or ~/.cache/tarvex-kit/sources without root)

inputs_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
lock_file=${KIT_LOCK_FILE:-$inputs_root/inputs.lock}

if [ "$(id -u)" -eq 0 ]; then
  source_cache=${KIT_SOURCE_CACHE:-/var/cache/tarvex-kit/sources}
else
  source_cache=${KIT_SOURCE_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/tarvex-kit/sources}
fi

inputs_sudo=""
[ "$(id -u)" -ne 0 ] && inputs_sudo="sudo"

# The lock's line for an input, without its comment: "source NAME" or
# "deb NAME ARCH".
lock_line() {
  local kind=$1 name=$2 arch=${3:-} line
  [ -f "$lock_file" ] || { log "there is no $lock_file"; return 1; }
  if [ "$kind" = deb ]; then
    line=$(awk -v n="$name" -v a="$arch" '$1 == "deb" && $2 == n && $4 == a' "$lock_file")
  else
    line=$(awk -v n="$name" '$1 == "source" && $2 == n' "$lock_file")
  fi
  [ -n "$line" ] || { log "inputs.lock names no $kind $name${arch:+ for $arch}"; return 1; }
  echo "$line"
}

# The file names Debian gives a source's .dsc and a package's .deb: the
# version without its epoch.
dsc_name() { echo "${1}_${2#*:}.dsc"; }
deb_name() { echo "${1}_${2#*:}_$3.deb"; }

sha256_of() { sha256sum "$1" | cut -d' ' -f1; }

# apt-get works as its own user in a folder it can write.
apt_folder() {
  mkdir -p "$1"
  if [ "$(id -u)" -eq 0 ] && id _apt >/dev/null 2>&1; then chown _apt "$1"; fi
}

# --- the suites' source entries ----------------------------------------------

codename=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
deb_src_file=/etc/apt/sources.list.d/deps-deb-src.sources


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
    printf '%s\n' "$new" | $inputs_sudo tee "$deb_src_file" >/dev/null
  else
    # One-line format: repeat each "deb" line of the suite as "deb-src".
    new=$(grep -hE "^[[:space:]]*deb[[:space:]].*[[:space:]]$codename" \
            /etc/apt/sources.list /etc/apt/sources.list.d/*.list 2>/dev/null |
          sed -E 's/^[[:space:]]*deb[[:space:]]/deb-src /' || true)
    [ -n "$new" ] || { log "no '$codename' entry in the apt sources"; return 1; }
    deb_src_file=/etc/apt/sources.list.d/deps-deb-src.list
    log "adding $deb_src_file"
    printf '%s\n' "$new" | $inputs_sudo tee "$deb_src_file" >/dev/null
  fi
  inputs_apt_ready=""
}

# The lists apt reads must name the suites' sources: adds the deb-src entries
# once (library-build.sh's add_deb_src) and reads the lists.
inputs_apt_ready=""
inputs_apt_update() {
  [ -n "$inputs_apt_ready" ] && return 0
  add_deb_src
  $inputs_sudo apt-get update -qq
  inputs_apt_ready=1
}

# Prints the folder that holds the source NAME as the lock names it: its .dsc
# and tree/, the source unpacked with Debian's patches applied and cut down to
# the lock's KEEP paths. Made once per machine (or taken from the sources
# archive); a second caller waits for the first.
pristine_source() {
  local name=$1 line version sha keep folder dsc got fetch path
  line=$(lock_line source "$name") || return 1
  read -r _ _ version sha keep <<<"$line"
  dsc=$(dsc_name "$name" "$version")
  if [ -n "${KIT_SOURCES_DIR:-}" ]; then
    folder=$KIT_SOURCES_DIR/libraries/${name}_${version#*:}
    [ -f "$folder/$dsc" ] && [ -d "$folder/tree" ] ||
      { log "the sources archive lacks the source $name $version that inputs.lock names"; return 1; }
    got=$(sha256_of "$folder/$dsc")
    [ "$got" = "$sha" ] ||
      { log "the sources archive's $dsc has SHA256 $got; inputs.lock names $sha"; return 1; }
    echo "$folder"
    return 0
  fi
  folder=$source_cache/${name}_${version#*:}
  mkdir -p "$source_cache"
  exec {lock_fd}>"$folder.lock"
  flock "$lock_fd"
  if [ -f "$folder/.complete" ] && [ "$(cat "$folder/.complete")" = "$sha $keep" ]; then
    exec {lock_fd}>&-
    echo "$folder"
    return 0
  fi
  fetch=$folder.fetch
  rm -rf "$folder" "$fetch"
  apt_folder "$fetch"
  inputs_apt_update
  if ! (cd "$fetch" && apt-get source -q --download-only "$name=$version") >"$fetch.log" 2>&1; then
    log "the source $name $version that inputs.lock names cannot be fetched:" \
        "$(grep -m1 -E '^(E|Err):' "$fetch.log" || tail -n1 "$fetch.log")"
    rm -rf "$fetch" "$fetch.log"
    exec {lock_fd}>&-
    return 1
  fi
  got=$(sha256_of "$fetch/$dsc")
  if [ "$got" != "$sha" ]; then
    log "the source $name $version is not the one inputs.lock names: its .dsc has SHA256 $got, the lock $sha"
    rm -rf "$fetch" "$fetch.log"
    exec {lock_fd}>&-
    return 1
  fi
  # dpkg-source checks every file against the .dsc as it unpacks.
  (cd "$fetch" && dpkg-source --no-copy -x "$dsc" tree) >>"$fetch.log" 2>&1 ||
    { tail -n 20 "$fetch.log" >&2; log "cannot unpack $dsc"; exec {lock_fd}>&-; return 1; }
  if [ "$keep" != . ]; then
    mkdir "$fetch/kept"
    for path in ${keep//,/ }; do
      [ -e "$fetch/tree/$path" ] || { log "$name $version has no $path (inputs.lock's KEEP)"; exec {lock_fd}>&-; return 1; }
      mkdir -p "$fetch/kept/$(dirname "$path")"
      mv "$fetch/tree/$path" "$fetch/kept/$path"
    done
    rm -rf "$fetch/tree"
    mv "$fetch/kept" "$fetch/tree"
  fi
  mkdir -p "$folder"
  mv "$fetch/tree" "$fetch/$dsc" "$folder/"
  rm -rf "$fetch" "$fetch.log"
  echo "$sha $keep" >"$folder/.complete"
  exec {lock_fd}>&-
  log "source $name $version: fetched, checked and unpacked"
  echo "$folder"
}

# Prints the path of the .deb NAME for ARCH that the lock names, fetched into
# the machine's cache once (or taken from the sources archive) and checked.
locked_deb() {
  local name=$1 arch=$2 line version sha file path got fetch
  line=$(lock_line deb "$name" "$arch") || return 1
  read -r _ _ version _ sha <<<"$line"
  file=$(deb_name "$name" "$version" "$arch")
  if [ -n "${KIT_SOURCES_DIR:-}" ]; then
    path=$KIT_SOURCES_DIR/debs/$file
    [ -f "$path" ] || { log "the sources archive lacks $file, which inputs.lock names"; return 1; }
  else
    path=$source_cache/debs/$file
    if [ ! -f "$path" ]; then
      fetch=$source_cache/debs/.fetch-$name-$arch
      rm -rf "$fetch"
      apt_folder "$fetch"
      inputs_apt_update
      local wanted=$name:$arch
      [ "$arch" = all ] && wanted=$name
      if ! (cd "$fetch" && apt-get download -q "$wanted=$version") >"$fetch.log" 2>&1; then
        log "the package $name $version ($arch) that inputs.lock names cannot be fetched:" \
            "$(grep -m1 -E '^(E|Err):' "$fetch.log" || tail -n1 "$fetch.log")"
        rm -rf "$fetch" "$fetch.log"
        return 1
      fi
      # apt writes an epoch's colon as %3a.
      mv "$fetch"/*.deb "$path.new"
      rm -rf "$fetch" "$fetch.log"
      mv "$path.new" "$path"
    fi
  fi
  got=$(sha256_of "$path")
  [ "$got" = "$sha" ] ||
    { log "$file has SHA256 $got; inputs.lock names $sha"; return 1; }
  echo "$path"
}

# Unpacks the locked .deb NAME for ARCH into the folder $3 (made anew).
unpack_locked_deb() {
  local deb
  deb=$(locked_deb "$1" "$2") || return 1
  rm -rf "$3"
  mkdir -p "$3"
  dpkg-deb -x "$deb" "$3"
}
