# Cross-compiles the Linux programs for arm64 (aarch64) with Debian's cross
# compilers (g++-aarch64-linux-gnu) against Debian's arm64 packages installed
# beside the build machine's own (dpkg --add-architecture arm64; libssl-dev:arm64):
# the same build as for x86-64, for a second target.
#
#   cmake -S . -B build-arm64 -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake
#
# Configuring builds Connector/C and hiredis for arm64 into the build tree's
# linux-deps/, as for x86-64 (scripts/linux-deps.sh --target aarch64-linux-gnu).

set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(KIT_TRIPLET aarch64-linux-gnu)
# Debian's name of the architecture, for the .deb.
set(KIT_DEBIAN_ARCHITECTURE arm64)

find_program(KIT_CROSS_GCC NAMES ${KIT_TRIPLET}-gcc REQUIRED)
find_program(KIT_CROSS_GXX NAMES ${KIT_TRIPLET}-g++ REQUIRED)
set(CMAKE_C_COMPILER ${KIT_CROSS_GCC})
set(CMAKE_CXX_COMPILER ${KIT_CROSS_GXX})
# The multiarch folders: /usr/lib/aarch64-linux-gnu, /usr/include/aarch64-linux-gnu.
set(CMAKE_LIBRARY_ARCHITECTURE ${KIT_TRIPLET})
set(KIT_LINUX_TARGET ${KIT_TRIPLET} CACHE STRING "GNU triplet the libraries are built for")

set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)   # build tools run on the host
# pkg-config, which CMake asks for OpenSSL first, reads the target's package
# files only.
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/${KIT_TRIPLET}/pkgconfig:/usr/share/pkgconfig)

# fmt is used header-only, and its headers are the same for every
# architecture; only the package's CMake files sit in the build machine's
# multiarch folder.
set(fmt_DIR /usr/lib/${CMAKE_HOST_SYSTEM_PROCESSOR}-linux-gnu/cmake/fmt CACHE PATH
    "fmt's CMake package, header-only use")

# The programs run on this machine through qemu-user, with the arm64 C
# library and OpenSSL of the multiarch packages where an arm64 host has them.
find_program(KIT_QEMU NAMES qemu-aarch64 qemu-aarch64-static)
if(KIT_QEMU)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${KIT_QEMU})
endif()
