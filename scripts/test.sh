#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: the unit tests and
# the end-to-end tests against throwaway MariaDB and Redis servers. Then the
# guards: the same tests on a build with AddressSanitizer and
# UndefinedBehaviorSanitizer, and a brief run of every fuzz target.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
# A build/ left configured without tests would otherwise pass with nothing run.
scripts/build.sh -DBUILD_TESTING=ON
(cd build && ctest --output-on-failure --no-tests=error "$@")
scripts/sanitize.sh
scripts/fuzz.sh 15
