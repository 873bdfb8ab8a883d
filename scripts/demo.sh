#!/usr/bin/env bash
# Installs what is missing, builds, starts throwaway local servers and runs
# both programs against them: the initialiser, then the environment check.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh
exec /usr/bin/python3 scripts/demo.py "$@"
