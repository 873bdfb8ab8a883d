#!/usr/bin/env bash
# Configures and builds the kit; arguments go to the configure step
# (scripts/test.sh turns the tests on with them). KIT_BUILD_DIR names the
# folder (default build/).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${KIT_BUILD_DIR:-build}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
cmake --build "$build" -j"$(nproc)"
