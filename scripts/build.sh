#!/usr/bin/env bash
# Configures and builds the kit into build/; arguments go to the configure
# step (scripts/test.sh turns the tests on with them).
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
cmake --build build -j"$(nproc)"
