#!/usr/bin/env bash
# The release's outside inputs (inputs.lock at the top of the source):
#
#   scripts/inputs.sh check [--strict]
#       prints each input the lock names that is behind a newer version in a
#       security suite, as "mariadb 1:10.11.18-0+deb12u1 pinned (Connector/C);
#       the security suite has 1:10.11.19-0+deb12u1"; with --strict it ends
#       with status 1 when one is (scripts/release.sh asks so)
#   scripts/inputs.sh deb NAME ARCH
#       fetches the .deb the lock names (once per machine), checks its hash
#       and prints where it is
#   scripts/inputs.sh source NAME
#       the same for a source package: prints the folder that holds its .dsc
#       and tree/, unpacked with Debian's patches and cut to the lock's paths
#   scripts/inputs.sh update
#       moves each input to the newest version Debian's suites offer whose
#       files can be fetched, the security suite's first, writes the lock and
#       prints what changed; a newer version that is listed but cannot be
#       fetched is kept in the lock as an "unfetchable" line, which check
#       names
#
# Reads apt's lists (with the suites' source entries, which it adds once).
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
log_prefix=inputs
# shellcheck source=lib/steps.sh
source "$here/lib/steps.sh"
# shellcheck source=lib/inputs.sh
source "$here/lib/inputs.sh"

# What each input is in the kit, for the lines people read.
declare -A role=(
  [mariadb]="Connector/C" [hiredis]="hiredis" [openssl]="OpenSSL" [musl]="the C library"
  [llvm-toolchain-14]="the C++ runtime" [linux-libc-dev]="the kernel's headers"
  [libfmt-dev]="fmt" [nlohmann-json3-dev]="nlohmann/json"
  [ca-certificates]="the images' CA bundle" [tzdata]="the images' zone files"
)

# "SUITE VERSION" for every version apt's lists give of the input, newest
# first: sources ("source NAME") or one architecture's packages ("deb NAME
# ARCH").
listed_versions() {
  local kind=$1 name=$2 arch=${3:-} want
  if [ "$kind" = source ]; then want="Sources"; else want="$arch Packages"; fi
  [ "$arch" = all ] && want="amd64 Packages"
  apt-cache madison "$name" 2>/dev/null |
    awk -F'|' -v n="$name" -v w="$want" '
      { gsub(/^ +| +$/, "", $1); gsub(/^ +| +$/, "", $2) }
      $1 == n && $3 ~ (" " w "$") { split($3, f, " "); sub(/\/.*/, "", f[2]); print f[2], $2 }' |
    sort -u | newest_first
}

# "SUITE VERSION" lines in Debian's order of versions, newest first.
newest_first() {
  local lines=() line i j n tmp
  while read -r line; do lines+=("$line"); done
  n=${#lines[@]}
  for ((i = 0; i < n; i++)); do
    for ((j = i + 1; j < n; j++)); do
      if dpkg --compare-versions "${lines[j]#* }" gt "${lines[i]#* }"; then
        tmp=${lines[i]} lines[i]=${lines[j]} lines[j]=$tmp
      fi
    done
    echo "${lines[i]}"
  done
}

# Every input of the lock: "source NAME" or "deb NAME ARCH".
lock_inputs() {
  awk '$1 == "source" { print "source", $2 } $1 == "deb" { print "deb", $2, $4 }' "$lock_file"
}

pinned_version() {  # KIND NAME [ARCH]
  local line
  line=$(lock_line "$@") || return 1
  awk '{ print $3 }' <<<"$line"
}

check() {
  local strict=${1:-} kind name arch pinned suite version behind=0 unfetchable
  inputs_apt_update
  while read -r kind name arch; do
    pinned=$(pinned_version "$kind" "$name" $arch)
    while read -r suite version; do
      case $suite in *-security) ;; *) continue ;; esac
      dpkg --compare-versions "$version" gt "$pinned" || break
      unfetchable=$(awk -v n="$name" -v v="$version" '$1 == "unfetchable" && $2 == n && $3 == v { print $4 }' "$lock_file")
      echo "$name $pinned pinned (${role[$name]:-$name}); the security suite has $version${unfetchable:+ (its files could not be fetched on $unfetchable)}"
      behind=1
      break
    done < <(listed_versions "$kind" "$name" $arch)
  done < <(lock_inputs)
  [ "$behind" = 0 ] && echo "every input is at its newest security version"
  [ -z "$strict" ] || [ "$behind" = 0 ]
}

# Tries to fetch one version; prints the SHA256 of its .dsc (a source) or of
# the .deb.
try_fetch() {  # KIND NAME VERSION [ARCH]
  local kind=$1 name=$2 version=$3 arch=${4:-} tmp sha="" wanted
  tmp=$(mktemp -d)
  apt_folder "$tmp"
  if [ "$kind" = source ]; then
    (cd "$tmp" && apt-get source -qq --download-only "$name=$version") >/dev/null 2>&1 &&
      sha=$(sha256_of "$tmp/$(dsc_name "$name" "$version")")
  else
    wanted=$name:$arch
    [ "$arch" = all ] && wanted=$name
    (cd "$tmp" && apt-get download -qq "$wanted=$version") >/dev/null 2>&1 &&
      sha=$(sha256_of "$(ls "$tmp"/*.deb)")
  fi
  rm -rf "$tmp"
  [ -n "$sha" ] && echo "$sha"
}

update() {
  local kind name arch pinned suite version sha today new changed=0 tried
  today=$(date -u +%Y-%m-%d)
  new=$(mktemp)
  cp "$lock_file" "$new"
  inputs_apt_update
  while read -r kind name arch; do
    pinned=$(pinned_version "$kind" "$name" $arch)
    # Older notes of this input go; what is still unfetchable is noted anew.
    awk -v n="$name" '!($1 == "unfetchable" && $2 == n)' "$new" >"$new.tmp" && mv "$new.tmp" "$new"
    tried=""
    while read -r suite version; do
      case " $tried " in *" $version "*) continue ;; esac
      tried+=" $version"
      if [ "$version" = "$pinned" ]; then
        break
      fi
      dpkg --compare-versions "$version" gt "$pinned" || break
      log "trying $name $version ($suite)"
      if sha=$(try_fetch "$kind" "$name" "$version" $arch); then
        awk -v k="$kind" -v n="$name" -v a="$arch" -v v="$version" -v s="$sha" '
          k == "source" && $1 == "source" && $2 == n { $3 = v; $4 = s }
          k == "deb" && $1 == "deb" && $2 == n && $4 == a { $3 = v; $5 = s }
          { print }' "$new" >"$new.tmp" && mv "$new.tmp" "$new"
        echo "$name${arch:+ ($arch)}: $pinned -> $version ($suite)"
        changed=1
        break
      fi
      echo "$name${arch:+ ($arch)}: $version ($suite) is listed but its files cannot be fetched"
      printf 'unfetchable %s %s %s\n' "$name" "$version" "$today" >>"$new"
    done < <(listed_versions "$kind" "$name" $arch)
  done < <(lock_inputs)
  mv "$new" "$lock_file"
  [ "$changed" = 1 ] || echo "no input moved"
}

case "${1:-}" in
  check) check "${2:-}" ;;
  update) update ;;
  deb) locked_deb "${2:?NAME}" "${3:?ARCH}" ;;
  source) pristine_source "${2:?NAME}" ;;
  *) echo "usage: scripts/inputs.sh check [--strict] | deb NAME ARCH | source NAME | update" >&2
     exit 2 ;;
esac
