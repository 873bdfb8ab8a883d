# Cross-compiles for 64-bit Windows with Debian's MinGW-w64 compilers in their
# POSIX threads flavour (g++-mingw-w64-x86-64-posix), which std::thread and
# std::mutex need. Every program is linked with -static, so the executables
# carry libgcc, libstdc++ and winpthread and need only Windows' own DLLs.
#
#   cmake -S . -B build-win -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
#
# WINDOWS_DEPS_DIR (a cache variable, default <this repo>/build-win/deps) is
# the folder windows/deps.sh fills; it is searched before the MinGW sysroot,
# and nothing from the build host's /usr is ever found.

set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_VERSION 10.0)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(MINGW_TRIPLET x86_64-w64-mingw32)

find_program(MINGW_GCC NAMES ${MINGW_TRIPLET}-gcc-posix REQUIRED)
find_program(MINGW_GXX NAMES ${MINGW_TRIPLET}-g++-posix REQUIRED)
find_program(MINGW_WINDRES NAMES ${MINGW_TRIPLET}-windres REQUIRED)
find_program(MINGW_AR NAMES ${MINGW_TRIPLET}-gcc-ar-posix ${MINGW_TRIPLET}-ar REQUIRED)
find_program(MINGW_RANLIB NAMES ${MINGW_TRIPLET}-gcc-ranlib-posix ${MINGW_TRIPLET}-ranlib REQUIRED)

set(CMAKE_C_COMPILER ${MINGW_GCC})
set(CMAKE_CXX_COMPILER ${MINGW_GXX})
set(CMAKE_RC_COMPILER ${MINGW_WINDRES})
set(CMAKE_AR ${MINGW_AR} CACHE FILEPATH "archiver")
set(CMAKE_RANLIB ${MINGW_RANLIB} CACHE FILEPATH "ranlib")

# Whatever an executable needs from the compiler's run-time goes inside it.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# Only static libraries are ever wanted from the search paths.
set(CMAKE_FIND_LIBRARY_SUFFIXES .a .lib)
set(CMAKE_FIND_LIBRARY_PREFIXES lib "")
set(BUILD_SHARED_LIBS OFF CACHE BOOL "static libraries only")

# CMake re-reads a toolchain file in try_compile projects: pass the folder on.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES WINDOWS_DEPS_DIR)
get_filename_component(_mingw_repo_root "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)
set(WINDOWS_DEPS_DIR "${_mingw_repo_root}/build-win/deps" CACHE PATH
    "folder filled by windows/deps.sh")

set(CMAKE_FIND_ROOT_PATH "${WINDOWS_DEPS_DIR}" /usr/${MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)   # build tools run on the host
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Windows programs cross-built here can be run through Wine (for tests).
find_program(MINGW_WINE NAMES wine wine64 PATHS /usr/lib/wine)
if(MINGW_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${MINGW_WINE})
endif()
