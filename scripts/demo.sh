#!/usr/bin/env bash
# Installs what is missing, builds, starts throwaway local servers and runs
# both programs against them: the initialiser, then the environment check.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh demo
# The demo runs the programs only: the tests are neither needed nor built.
scripts/build.sh -DBUILD_TESTING=OFF
exec /usr/bin/python3 scripts/demo.py "$@"
