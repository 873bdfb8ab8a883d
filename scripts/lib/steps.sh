# shellcheck shell=bash
# Named steps and how long each took, for the scripts that build and test the
# kit (windows/deps.sh, scripts/linux-deps.sh, scripts/test-windows.sh,
# scripts/test-arm64.sh).
# Sourcing defines functions only; log_prefix names the script in its lines.

log_prefix=${log_prefix:-deps}
log() { printf '[%s] %s\n' "$log_prefix" "$*" >&2; }

# Seconds since $1 (a `date +%s%N` reading), to a tenth.
seconds_since() {
  local ms=$(( ($(date +%s%N) - $1) / 1000000 ))
  printf '%d.%d' $((ms / 1000)) $((ms % 1000 / 100))
}

# Runs a named step and says how long it took; step_times keeps each line for
# a summary at the end.
step_times=()
timed() {
  local name=$1 start
  shift
  start=$(date +%s%N)
  "$@"
  step_times+=("$(printf '%-34s %7s s' "$name" "$(seconds_since "$start")")")
  log "${step_times[-1]}"
}
