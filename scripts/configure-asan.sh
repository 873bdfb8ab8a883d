#!/usr/bin/env bash
# Configures and builds build-asan/: the kit, its tests and the fuzz targets,
# all with AddressSanitizer and UndefinedBehaviorSanitizer, with clang.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++-14 \
  -DKIT_FUZZ=ON -DKIT_STATIC_RUNTIME=OFF -DBUILD_TESTING=ON >/dev/null
cmake --build build-asan -j"$(nproc)"
