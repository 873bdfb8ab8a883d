# The fully static Linux build: every program is linked with musl (the C
# library), libc++, libc++abi and libunwind (the C++ runtime), compiler-rt's
# builtins and OpenSSL, all built from Debian's source packages by
# scripts/static-runtime.sh with Debian's clang and lld. A program needs
# nothing from a host but its kernel: no loader, no shared library.
#
# Included by cmake/x86_64-linux-musl.cmake and cmake/aarch64-linux-musl.cmake,
# which set KIT_TRIPLET, KIT_DEBIAN_ARCHITECTURE and CMAKE_SYSTEM_PROCESSOR.
# Also the toolchain that scripts/linux-deps.sh builds Connector/C with.
#
#   KIT_STATIC_RUNTIME_DIR   the folder the script made (default: asked of
#                            the script, which builds it once per machine)

get_filename_component(_kit_repo_root "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)

# CMake re-reads a toolchain file in try_compile projects: pass the folder on.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES KIT_STATIC_RUNTIME_DIR KIT_TRIPLET)
if(NOT KIT_STATIC_RUNTIME_DIR OR NOT EXISTS "${KIT_STATIC_RUNTIME_DIR}/.complete")
  message(STATUS "Static runtime for ${KIT_TRIPLET}: scripts/static-runtime.sh")
  execute_process(COMMAND ${_kit_repo_root}/scripts/static-runtime.sh --target ${KIT_TRIPLET}
                  RESULT_VARIABLE _kit_runtime_failed
                  OUTPUT_VARIABLE _kit_runtime_dir ERROR_VARIABLE _kit_runtime_log
                  OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(_kit_runtime_failed)
    message(FATAL_ERROR "scripts/static-runtime.sh failed:\n${_kit_runtime_log}")
  endif()
  set(KIT_STATIC_RUNTIME_DIR "${_kit_runtime_dir}" CACHE PATH
      "Folder of the static C and C++ runtime and OpenSSL (scripts/static-runtime.sh)" FORCE)
endif()
set(KIT_LINUX_TARGET ${KIT_TRIPLET} CACHE STRING "Triplet the libraries are built for")
set(KIT_STATIC_SYSROOT "${KIT_STATIC_RUNTIME_DIR}/sysroot")

set(CMAKE_C_COMPILER "${KIT_STATIC_RUNTIME_DIR}/bin/cc")
set(CMAKE_CXX_COMPILER "${KIT_STATIC_RUNTIME_DIR}/bin/c++")
set(CMAKE_AR "${KIT_STATIC_RUNTIME_DIR}/bin/ar" CACHE FILEPATH "archiver")
set(CMAKE_RANLIB "${KIT_STATIC_RUNTIME_DIR}/bin/ranlib" CACHE FILEPATH "ranlib")
# LLVM's binary tools read both architectures' programs alike.
find_program(KIT_LLVM_OBJCOPY NAMES llvm-objcopy-14 REQUIRED)
find_program(KIT_LLVM_STRIP NAMES llvm-strip-14 REQUIRED)
set(CMAKE_OBJCOPY "${KIT_LLVM_OBJCOPY}" CACHE FILEPATH "objcopy")
set(CMAKE_STRIP "${KIT_LLVM_STRIP}" CACHE FILEPATH "strip")
# Programs are static and position-independent, so that the kernel still
# places them at a random address.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static-pie")

# Nothing from this machine's /usr is ever found: only the runtime's folder
# and, for the kit, the libraries' folder (cmake/LinuxDeps.cmake).
set(CMAKE_FIND_ROOT_PATH "${KIT_STATIC_SYSROOT}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)   # build tools run on the host
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(CMAKE_FIND_LIBRARY_SUFFIXES .a)
set(BUILD_SHARED_LIBS OFF CACHE BOOL "static libraries only")
set(OPENSSL_USE_STATIC_LIBS TRUE)
set(OPENSSL_ROOT_DIR "${KIT_STATIC_SYSROOT}/usr")

if(NOT CMAKE_HOST_SYSTEM_PROCESSOR STREQUAL CMAKE_SYSTEM_PROCESSOR)
  set(CMAKE_SYSTEM_NAME Linux)
  # A static program of another architecture runs here through qemu-user,
  # with nothing else from that architecture.
  find_program(KIT_QEMU NAMES qemu-${CMAKE_SYSTEM_PROCESSOR} qemu-${CMAKE_SYSTEM_PROCESSOR}-static)
  if(KIT_QEMU)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${KIT_QEMU})
  endif()
endif()
