#!/usr/bin/env bash
# Builds the kit with AddressSanitizer and UndefinedBehaviorSanitizer into
# build-asan/ (with clang, which also builds the fuzz targets there) and runs
# the unit tests, the end-to-end tests on the instrumented programs, and each
# fuzz target over its seeds. Arguments go to ctest.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/configure-asan.sh
cd build-asan
# The Windows branch's syntax check is the same in every build, and the
# package test belongs to the release build: no instrumented package ships,
# and the end-to-end tests already run these programs.
ctest --output-on-failure --no-tests=error -E '^(windows_console_compiles|packaging)$' "$@"
