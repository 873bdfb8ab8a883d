#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: the unit tests and
# the end-to-end tests against throwaway MariaDB and Redis servers.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
# A build/ left configured without tests would otherwise pass with nothing run.
scripts/build.sh -DBUILD_TESTING=ON
cd build
ctest --output-on-failure --no-tests=error "$@"
# The Windows programs, built and tested under Wine (KIT_SKIP_WINDOWS=1 skips
# that on a developer's machine, never in CI).
cd ..
scripts/test-windows.sh
