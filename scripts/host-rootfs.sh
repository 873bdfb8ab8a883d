#!/usr/bin/env bash
# Debian root file systems to try the kit on the hosts operators run: a
# minimal Debian 11 (bullseye), 12 (bookworm) or 13 (trixie), made once per
# machine with debootstrap and cached, and handed to each run as a fresh
# copy, so that every run starts from a clean host.
#
#   scripts/host-rootfs.sh cache SUITE
#       makes the cached root when it is missing, older than
#       KIT_ROOTFS_MAX_AGE_DAYS (7) or made by another recipe; prints its path
#   scripts/host-rootfs.sh run SUITE [--bind DIR]... -- COMMAND [ARG...]
#       runs COMMAND on this host with KIT_ROOT naming a fresh copy of the
#       root, ready for `chroot "$KIT_ROOT" ...`: /proc and /dev mounted, this
#       host's resolv.conf for apt, no service started by a package, and each
#       DIR mounted at the same path inside. Ends with COMMAND's status.
#
# Needs root. Everything is mounted in a mount namespace of the run's own,
# so no mount outlives the run, even one killed outright, and none is ever
# seen from the host: what a killed run leaves behind is a folder with no
# mount inside, removed by the next run. The roots come from the mirror that
# this machine's apt sources name (KIT_DEBIAN_MIRROR and
# KIT_DEBIAN_SECURITY_MIRROR override it); KIT_ROOTFS_CACHE moves the cache
# from /var/cache/tarvex-kit/rootfs.
set -euo pipefail

CACHE=${KIT_ROOTFS_CACHE:-/var/cache/tarvex-kit/rootfs}
MAX_AGE_DAYS=${KIT_ROOTFS_MAX_AGE_DAYS:-7}
SUITES=(bullseye bookworm trixie)

log_prefix=host-rootfs
# shellcheck source=lib/steps.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib/steps.sh"
die() { log "$*"; exit 1; }

usage() {
  echo "usage: $0 cache SUITE | run SUITE [--bind DIR]... -- COMMAND [ARG...]" >&2
  echo "SUITE: ${SUITES[*]}" >&2
  exit 2
}

known_suite() {
  local s
  for s in "${SUITES[@]}"; do [ "$1" = "$s" ] && return 0; done
  return 1
}

# The Debian mirror and its security mirror, as this machine's apt knows them.
find_mirrors() {
  local codename uri release
  codename=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
  MIRROR=${KIT_DEBIAN_MIRROR:-}
  SECURITY_MIRROR=${KIT_DEBIAN_SECURITY_MIRROR:-}
  while read -r uri release; do
    case $release in
      "$codename") [ -n "$MIRROR" ] || MIRROR=${uri%/} ;;
      "$codename"-security) [ -n "$SECURITY_MIRROR" ] || SECURITY_MIRROR=${uri%/} ;;
    esac
  done < <(apt-get indextargets --format '$(REPO_URI) $(RELEASE)' 2>/dev/null | sort -u)
  [ -n "$MIRROR" ] || MIRROR=http://deb.debian.org/debian
  [ -n "$SECURITY_MIRROR" ] || SECURITY_MIRROR=http://deb.debian.org/debian-security
}

# Mounts made by this run, unmounted last first when it ends.
MOUNTS=()

mount_into() {  # mount's arguments..., the mount point last
  mount "$@"
  MOUNTS+=("${@: -1}")
}

unmount_all() {
  local i
  for ((i = ${#MOUNTS[@]} - 1; i >= 0; i--)); do
    umount -R "${MOUNTS[i]}" 2>/dev/null || umount -R -l "${MOUNTS[i]}" || true
  done
  MOUNTS=()
}

# What a program inside needs of the host: processes, devices, and the name
# servers, so that apt reaches the mirror.
mount_host_parts() {  # ROOT
  local root=$1
  [ -n "$root" ] && [ "$root" != / ] || die "no root to mount into"
  mount_into -t proc proc "$root/proc" || return
  mount_into --rbind /dev "$root/dev" || return
  rm -f "$root/etc/resolv.conf" || return
  cat /etc/resolv.conf > "$root/etc/resolv.conf"
}

# Removes a folder of this script's making, but only when nothing is mounted
# below it any more: a bound test folder or /dev must never be deleted
# through a root.
remove_unmounted() {  # DIR
  if grep -qF " $1/" /proc/self/mountinfo; then
    log "left $1 in place: something is still mounted below it"
    return 0
  fi
  rm -rf "$1"
}

# The recipe of a cached root. Its text is part of the cache key: a change
# here makes the next run build the root anew.
make_tree() {  # SUITE DIR LOG
  local suite=$1 dir=$2 log=$3
  # Only what minbase brings: no trust store and, on Debian 12, no OpenSSL
  # library (its apt speaks TLS through GnuTLS, and Debian 11's Kerberos,
  # which PAM still pulls in there, brings libssl1.1); what the kit wants
  # of a host comes in with its own .deb.
  debootstrap --variant=minbase "$suite" "$dir" "$MIRROR" \
    >"$log" 2>&1 || return
  # A host as operators keep it: its stable updates and security fixes.
  printf 'deb %s %s main\n' "$MIRROR" "$suite" "$MIRROR" "$suite-updates" \
    "$SECURITY_MIRROR" "$suite-security" > "$dir/etc/apt/sources.list" || return
  # Packages installed inside must not start services of their own.
  printf '#!/bin/sh\nexit 101\n' > "$dir/usr/sbin/policy-rc.d" || return
  chmod 755 "$dir/usr/sbin/policy-rc.d" || return
  mount_host_parts "$dir" || return
  chroot "$dir" apt-get update -q >>"$log" 2>&1 || return
  DEBIAN_FRONTEND=noninteractive chroot "$dir" apt-get -y -q dist-upgrade >>"$log" 2>&1 || return
  chroot "$dir" apt-get clean || return
  unmount_all
}

cache_key() {  # SUITE
  { declare -f make_tree mount_host_parts; echo "$1 $MIRROR $SECURITY_MIRROR";
    dpkg-query -W -f='${Version}' debootstrap 2>/dev/null || true; } | sha256sum | cut -c1-16
}

fresh_enough() {  # TREE
  local made
  [ -f "$1.made" ] || return 1
  made=$(cat "$1.made")
  [ $(( $(date +%s) - made )) -lt $(( MAX_AGE_DAYS * 86400 )) ]
}

# Leaves a shared lock on the suite's cache held on fd 9 for the rest of the
# run, so that no rebuild replaces the root while a run uses it, and sets
# TREE to the cached root.
take_cached_tree() {  # SUITE
  local suite=$1 key started log building old
  find_mirrors
  key=$(cache_key "$suite")
  TREE=$CACHE/$suite-$key
  mkdir -p "$CACHE"
  exec 9>"$CACHE/$suite.lock"
  flock -s 9
  if [ -d "$TREE" ] && fresh_enough "$TREE"; then
    return
  fi
  flock -x 9
  if [ -d "$TREE" ] && fresh_enough "$TREE"; then
    flock -s 9
    return
  fi
  command -v debootstrap >/dev/null || die "debootstrap is missing: scripts/setup.sh installs it"
  started=$(date +%s)
  building=$CACHE/.building-$suite-$key
  log=$CACHE/$suite.log
  for old in "$CACHE/.building-$suite"-*; do
    [ ! -e "$old" ] || remove_unmounted "$old"
  done
  log "making the $suite root with debootstrap from $MIRROR (log: $log)"
  if ! make_tree "$suite" "$building" "$log"; then
    unmount_all
    tail -n 20 "$log" >&2 || true
    remove_unmounted "$building"
    die "making the $suite root failed; the end of its log is above"
  fi
  for old in "$CACHE/$suite"-*; do
    [ ! -e "$old" ] || remove_unmounted "$old"
  done
  mv "$building" "$TREE"
  date +%s > "$TREE.made"
  log "the $suite root took $(( $(date +%s) - started )) s; cached in $TREE"
  flock -s 9
}

# A run's folder holds the pid of the run that made it; one whose run has
# ended leaves nothing mounted (its mounts lived in its own namespace).
sweep_runs() {
  local dir pid
  for dir in "$CACHE"/runs/*; do
    [ -d "$dir" ] || continue
    pid=$(cat "$dir/pid" 2>/dev/null || true)
    if [ -z "$pid" ] || ! kill -0 "$pid" 2>/dev/null; then
      remove_unmounted "$dir"
    fi
  done
}

RUN_DIR=""
COMMAND_PID=""

end_run() {
  # A run ended by a signal ends its command first: nothing may still use
  # the root when it is unmounted.
  if [ -n "$COMMAND_PID" ]; then
    kill -TERM "$COMMAND_PID" 2>/dev/null || true
    wait "$COMMAND_PID" 2>/dev/null || true
  fi
  unmount_all
  [ -z "$RUN_DIR" ] || remove_unmounted "$RUN_DIR"
}

run_in_root() {  # SUITE [--bind DIR]... -- COMMAND...
  local suite=$1 root dir status=0
  shift
  local binds=()
  while [ $# -gt 0 ] && [ "$1" != "--" ]; do
    case $1 in
      --bind) [ $# -ge 2 ] || usage; binds+=("$(realpath -e "$2")"); shift 2 ;;
      *) usage ;;
    esac
  done
  [ "${1:-}" = "--" ] && [ $# -ge 2 ] || usage
  shift
  take_cached_tree "$suite"
  mkdir -p "$CACHE/runs" "$CACHE/apt-$suite/partial"
  sweep_runs
  RUN_DIR=$(mktemp -d "$CACHE/runs/$suite.XXXXXX")
  echo $$ > "$RUN_DIR/pid"
  trap end_run EXIT
  trap 'exit 129' HUP
  trap 'exit 130' INT
  trap 'exit 143' TERM
  root=$RUN_DIR/root
  mkdir "$root" "$RUN_DIR/upper" "$RUN_DIR/work"
  # An overlay costs nothing to make and to throw away; a copy does where
  # the kernel has no overlay file system.
  if mount -t overlay overlay \
       -o "lowerdir=$TREE,upperdir=$RUN_DIR/upper,workdir=$RUN_DIR/work" "$root" 2>/dev/null; then
    MOUNTS+=("$root")
  else
    cp -a "$TREE/." "$root/"
  fi
  mount_host_parts "$root"
  # The packages apt fetches are kept per machine, so a run with a warm
  # cache needs the mirror only for what changed.
  mount_into --bind "$CACHE/apt-$suite" "$root/var/cache/apt/archives"
  for dir in "${binds[@]}"; do
    mkdir -p "$root$dir"
    mount_into --bind "$dir" "$root$dir"
  done
  # The command runs in the background so that a signal to this script is
  # taken at once (bash holds a trap while a command in the foreground
  # runs); it keeps this script's standard input.
  exec 3<&0
  KIT_ROOT=$root KIT_SUITE=$suite "$@" <&3 3<&- &
  COMMAND_PID=$!
  exec 3<&-
  wait "$COMMAND_PID" || status=$?
  COMMAND_PID=""
  exit "$status"
}

[ $# -ge 2 ] || usage
command=$1
suite=$2
shift 2
known_suite "$suite" || usage
[ "$(id -u)" -eq 0 ] || die "needs root: debootstrap, chroot and mounts"

# The whole run lives in a mount namespace of its own (see the top).
if [ -z "${KIT_ROOTFS_NAMESPACE:-}" ]; then
  KIT_ROOTFS_NAMESPACE=$$ exec unshare --mount --propagation private -- "$0" "$command" "$suite" "$@"
fi

case $command in
  cache) [ $# -eq 0 ] || usage; take_cached_tree "$suite"; echo "$TREE" ;;
  run) run_in_root "$suite" "$@" ;;
  *) usage ;;
esac
