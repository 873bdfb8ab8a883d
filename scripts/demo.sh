#!/usr/bin/env bash
# Installs what is missing, builds, starts throwaway local servers and runs
# both programs against them: the initialiser, then the environment check.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh demo
# The demo runs the programs only: neither the tests nor the static toolchain
# (scripts/static-runtime.sh, ten minutes the first time on a machine) are
# needed, so it builds against the host's shared libraries, into build-demo/.
KIT_BUILD_DIR=build-demo scripts/build.sh -DBUILD_TESTING=OFF -DKIT_STATIC_LIBRARIES=OFF
exec /usr/bin/python3 scripts/demo.py "$@"
