#!/usr/bin/env bash
# The Windows half of the test command: builds the Windows libraries (once)
# and programs, packs the kit zip, unpacks it to build-win/kit and runs the
# unit tests and the end-to-end suite under Wine, the end-to-end suite with
# the programs from the unpacked zip, against the same kind of throwaway
# servers as the Linux run, and the programs' version resource read back.
# It also relinks the programs from the zip's relink/ folder. The zip stays
# in build-win/app.
#
#   scripts/test-windows.sh [--build-only]
#
# --build-only builds the libraries and programs and stops (the test command
# builds them while other suites run, then calls it again, which finds them
# built).
#
# KIT_SKIP_WINDOWS=1 skips all of it on a developer's machine, and says so;
# in CI (CI=true) the switch is refused, and a missing Wine always fails.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
out=$root/build-win
app=$out/app
kit=$out/kit
build_only=""
[ "${1:-}" = --build-only ] && build_only=1

log_prefix=windows
# shellcheck source=lib/steps.sh
source scripts/lib/steps.sh

shout() {
  local bar='[windows] ****************************************************************'
  printf '\n%s\n' "$bar" >&2
  printf '[windows] %s\n' "$@" >&2
  printf '%s\n\n' "$bar" >&2
}

if [ "${KIT_SKIP_WINDOWS:-}" = 1 ]; then
  if [ "${CI:-}" = true ]; then
    shout "KIT_SKIP_WINDOWS=1 is not honoured in CI (CI=true):" \
          "the Windows programs must be built and tested on every run."
    exit 1
  fi
  shout "SKIPPED: the Windows programs were neither built nor tested" \
        "(KIT_SKIP_WINDOWS=1). Unset it before you push."
  exit 0
fi

wineserver=/usr/lib/wine/wineserver
if ! command -v wine >/dev/null || [ ! -x "$wineserver" ]; then
  shout "FAILED: Wine is missing, so the Windows programs cannot be tested." \
        "Install the Debian packages wine and wine64 (scripts/setup.sh does)," \
        "or, on a developer's machine only, set KIT_SKIP_WINDOWS=1."
  exit 1
fi

run_started=$(date +%s%N)

timed "libraries (windows/deps.sh)" windows/deps.sh "$out/deps"

build() {
  cmake -S . -B "$app" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
    -DWINDOWS_DEPS_DIR="$out/deps" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=ON \
    -DKIT_WINDOWS_KIT_DIR="$kit" >/dev/null
  cmake --build "$app" -j"${JOBS:-2}"
}
timed "programs and unit tests" build
[ -n "$build_only" ] && exit 0

# The zip's top folder becomes build-win/kit, whatever its versioned name.
pack() {
  rm -f "$app"/*.zip
  (cd "$app" && cpack -G ZIP >/dev/null)
  local zips=("$app"/*.zip) unpacked="$out/kit.unpacked" top
  [ ${#zips[@]} -eq 1 ] || { log "expected one zip in $app, found ${#zips[@]}"; return 1; }
  rm -rf "$unpacked" "$kit"
  mkdir -p "$unpacked"
  (cd "$unpacked" && cmake -E tar xf "${zips[0]}")
  top=("$unpacked"/*)
  [ ${#top[@]} -eq 1 ] && [ -d "${top[0]}" ] || { log "the zip holds no single folder"; return 1; }
  mv "${top[0]}" "$kit"
  rmdir "$unpacked"
  log "kit zip: ${zips[0]#"$root"/}"
}
timed "kit zip, unpacked to build-win/kit" pack

# A program that needs a DLL of the build's (libstdc++, winpthread, a
# library's own) would not start on a clean Windows host.
system_dlls=" kernel32.dll msvcrt.dll ws2_32.dll advapi32.dll shell32.dll shlwapi.dll crypt32.dll secur32.dll bcrypt.dll user32.dll "
check_imports() {
  local exe dll foreign=0
  for exe in "$kit"/*.exe; do
    while read -r dll; do
      case $system_dlls in
        *" ${dll,,} "*) ;;
        *) log "$(basename "$exe") imports $dll, which Windows does not have"; foreign=1 ;;
      esac
    done < <(x86_64-w64-mingw32-objdump -p "$exe" | sed -n 's/^[[:space:]]*DLL Name: //p')
  done
  return $foreign
}
timed "programs import only system DLLs" check_imports

# Connector/C is linked in statically, so the zip carries its notice and what
# relinking takes: relink/relink.sh, given the zip's own Connector/C, must
# give the shipped programs byte for byte, and every library compiled in must
# have its notice and its source named.
check_licences() {
  local relinked="$out/relinked" exe name missing=0
  rm -rf "$relinked"
  sh "$kit/relink/relink.sh" "" "$relinked" >/dev/null
  for exe in 01_Quarmet 02_Sollvane; do
    cmp "$relinked/$exe.exe" "$kit/$exe.exe" ||
      { log "relink/relink.sh made another $exe.exe than the zip holds"; missing=1; }
  done
  for name in mariadb-connector-c hiredis mingw-w64-runtime gcc-runtime fmt nlohmann-json; do
    [ -s "$kit/licenses/$name-copyright.txt" ] &&
      grep -q "^$name\$" "$kit/licenses/SOURCES.txt" ||
      { log "the zip lacks the notice or the source of $name"; missing=1; }
  done
  for name in LGPL-2.1.txt GPL-3.txt schannel-failed-handshake.patch; do
    [ -s "$kit/licenses/$name" ] || { log "the zip lacks licenses/$name"; missing=1; }
  done
  return $missing
}
timed "notices and relinking (relink/)" check_licences

# A wineserver and Wine's services started by a test would inherit its pipes
# and keep ctest waiting after the test ends: start both here, detached.
export WINEPREFIX=$out/wine WINEDEBUG=-all WINEARCH=win64
started_server=""
stop_wine() {
  if [ -n "$started_server" ]; then
    "$wineserver" -k 2>/dev/null || true
  fi
}
trap stop_wine EXIT
start_wine() {
  mkdir -p "$WINEPREFIX"
  # -k0 sends no signal: it succeeds only when a server for the prefix runs.
  if ! "$wineserver" -k0 2>/dev/null; then
    setsid "$wineserver" -p </dev/null >/dev/null 2>&1 &
    started_server=1
    # On a busy machine the server can take seconds to come up. Whatever Wine
    # ran before it would start a server of its own that ends when its last
    # program does, and each test after a pause would pay for starting Wine
    # and its services anew: wait for this one, up to two minutes.
    local waited=0
    until "$wineserver" -k0 2>/dev/null; do
      if [ "$waited" -ge 1200 ]; then
        log "the wineserver did not start within 120 s"
        return 1
      fi
      sleep 0.1
      waited=$((waited + 1))
    done
  fi
  if [ -f "$WINEPREFIX/system.reg" ]; then
    wineboot </dev/null >/dev/null 2>&1
  else
    # Making a prefix has now and then failed once (status 53) where the next
    # try went through: one more, and said.
    wineboot -i </dev/null >/dev/null 2>&1 || {
      log "making the Wine prefix failed (status $?); trying once more"
      wineboot -i </dev/null >/dev/null 2>&1
    }
  fi
}
timed "Wine prefix and services" start_wine

status=0
run_tests() { (cd "$app" && ctest --output-on-failure --no-tests=error) || status=$?; }
timed "unit and end-to-end tests (Wine)" run_tests

log "Windows part, step by step:"
for line in "${step_times[@]}"; do log "  $line"; done
log "  $(printf '%-34s %7s s' "all of it" "$(seconds_since "$run_started")")"
exit "$status"
