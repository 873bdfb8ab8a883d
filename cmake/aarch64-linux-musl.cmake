# The fully static Linux programs for arm64 (aarch64): see cmake/LinuxStatic.cmake.
#
#   cmake -S . -B build -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-musl.cmake

set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(KIT_TRIPLET aarch64-linux-musl)
# Debian's name of the architecture, for the .deb.
set(KIT_DEBIAN_ARCHITECTURE arm64)
include(${CMAKE_CURRENT_LIST_DIR}/LinuxStatic.cmake)
