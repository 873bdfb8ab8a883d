# The fully static Linux programs for amd64 (x86_64): see cmake/LinuxStatic.cmake.
#
#   cmake -S . -B build -DCMAKE_TOOLCHAIN_FILE=cmake/x86_64-linux-musl.cmake

set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(KIT_TRIPLET x86_64-linux-musl)
# Debian's name of the architecture, for the .deb.
set(KIT_DEBIAN_ARCHITECTURE amd64)
include(${CMAKE_CURRENT_LIST_DIR}/LinuxStatic.cmake)
