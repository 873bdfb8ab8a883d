#!/usr/bin/env bash
# Builds the kit and the benchmark's two helpers, then runs bench/bench.py
# with the given options (bench/run.sh --help lists them).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh >/dev/null
mkdir -p build/bench
c++ -std=c++20 -O2 -o build/bench/measure bench/measure.cpp
# shellcheck disable=SC2046
c++ -std=c++20 -O2 -o build/bench/direct_check bench/direct_check.cpp \
  $(pkg-config --cflags --libs libmariadb hiredis)
# bench.py imports the throwaway servers from scripts/ by name.
exec env PYTHONPATH=scripts /usr/bin/python3 bench/bench.py "$@"
