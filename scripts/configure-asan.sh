#!/usr/bin/env bash
# Configures and builds build-asan/: the kit and its tests with
# AddressSanitizer and UndefinedBehaviorSanitizer, with clang.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++-14 \
  -DKIT_SANITIZE=ON -DBUILD_TESTING=ON >/dev/null
cmake --build build-asan -j"$(nproc)"
