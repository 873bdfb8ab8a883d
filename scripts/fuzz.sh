#!/usr/bin/env bash
# Runs every fuzz target for the given number of seconds each (default 15),
# one after another, starting from its seeds in tests/fuzz/corpus/<target>
# and from what earlier runs found in build-asan/fuzz/<target>/corpus.
# A finding is kept in build-asan/fuzz/<target>/findings and fails the run;
# replay one with: build-asan/tests/fuzz/fuzz_<target> <finding file>
#
#   scripts/fuzz.sh        # the test command's brief run
#   scripts/fuzz.sh 600    # a longer run: ten minutes per target
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-15}"
targets=(connect_str options setting resp answer)

scripts/configure-asan.sh

failed=()
for target in "${targets[@]}"; do
  work="build-asan/fuzz/$target"
  mkdir -p "$work/corpus" "$work/findings"
  echo "fuzz $target: ${seconds} s"
  # New inputs go to the first folder only; the seeds in the repo stay as
  # they are.
  if ! "build-asan/tests/fuzz/fuzz_$target" -max_total_time="$seconds" -timeout=10 \
      -artifact_prefix="$work/findings/" -print_final_stats=1 \
      "$work/corpus" "tests/fuzz/corpus/$target" >"$work/log" 2>&1; then
    failed+=("$target")
    echo "fuzz $target: FINDING (log: $work/log)"
    grep -aE 'password shown|ERROR: |runtime error|deadly signal|Test unit written' -A3 "$work/log" | head -n 30 || true
  fi
done

if [ ${#failed[@]} -ne 0 ]; then
  echo "fuzz: findings in: ${failed[*]}"
  exit 1
fi
echo "fuzz: no findings"
