# The Linux programs link Connector/C and hiredis statically, as built from
# Debian's source packages by scripts/linux-deps.sh with the static toolchain
# of cmake/LinuxStatic.cmake, beside that toolchain's musl, C++ runtime and
# OpenSSL: a host needs nothing but its kernel. Configuring runs the script;
# its stamps make that a no-op once the libraries are built (about two
# minutes, once per folder).
#
#   -DKIT_LINUX_DEPS_DIR=DIR  where the libraries are (default: the build
#                             tree's linux-deps/; scripts/release.sh keeps
#                             them outside its throwaway build tree)
#
# Gives PkgConfig::MARIADB and PkgConfig::HIREDIS, the names the host's
# packages would have, so that no link line depends on where they came from,
# and fmt and nlohmann/json header-only from the same folder.

if(NOT KIT_STATIC_RUNTIME_DIR)
  message(FATAL_ERROR "The static Linux build needs its toolchain: configure with "
          "-DCMAKE_TOOLCHAIN_FILE=cmake/x86_64-linux-musl.cmake (or aarch64-linux-musl.cmake)")
endif()
set(KIT_LINUX_DEPS_DIR ${PROJECT_BINARY_DIR}/linux-deps CACHE PATH
    "Folder of the static Connector/C and hiredis that scripts/linux-deps.sh builds")

message(STATUS "Static Connector/C and hiredis: ${KIT_LINUX_DEPS_DIR}")
execute_process(COMMAND ${PROJECT_SOURCE_DIR}/scripts/linux-deps.sh --target ${KIT_LINUX_TARGET}
                        ${KIT_LINUX_DEPS_DIR}
                RESULT_VARIABLE linux_deps_failed
                ERROR_VARIABLE linux_deps_log OUTPUT_VARIABLE linux_deps_out)
if(linux_deps_failed)
  message(FATAL_ERROR "scripts/linux-deps.sh failed:\n${linux_deps_log}")
endif()
# Rebuilt (and the programs relinked) when the scripts change.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
             ${PROJECT_SOURCE_DIR}/scripts/linux-deps.sh
             ${PROJECT_SOURCE_DIR}/scripts/static-runtime.sh
             ${PROJECT_SOURCE_DIR}/scripts/lib/library-build.sh
             ${PROJECT_SOURCE_DIR}/scripts/lib/steps.sh)

# The libraries' source versions, as the script recorded them.
function(kit_linux_deps_version name out)
  file(STRINGS ${KIT_LINUX_DEPS_DIR}/VERSIONS line REGEX "^${name} ")
  string(REPLACE "${name} " "" version "${line}")
  set(${out} "${version}" PARENT_SCOPE)
endfunction()

find_package(Threads REQUIRED)
foreach(part IN ITEMS SSL Crypto)
  string(TOLOWER ${part} file)
  add_library(OpenSSL::${part} STATIC IMPORTED)
  set_target_properties(OpenSSL::${part} PROPERTIES
    IMPORTED_LOCATION ${KIT_STATIC_SYSROOT}/usr/lib/lib${file}.a
    INTERFACE_INCLUDE_DIRECTORIES ${KIT_STATIC_SYSROOT}/usr/include)
endforeach()
set_property(TARGET OpenSSL::SSL PROPERTY INTERFACE_LINK_LIBRARIES OpenSSL::Crypto)

set(KIT_MARIADB_LIBRARY ${KIT_LINUX_DEPS_DIR}/lib/libmariadbclient.a)
set(KIT_HIREDIS_LIBRARY ${KIT_LINUX_DEPS_DIR}/lib/libhiredis.a)

# Connector/C with its login plugins and its own zlib; TLS through the
# OpenSSL compiled in, whose trust store the kit names (mysql/internal/
# trust_store). <mysql.h> as on Debian.
add_library(PkgConfig::MARIADB STATIC IMPORTED)
set_target_properties(PkgConfig::MARIADB PROPERTIES
  IMPORTED_LOCATION ${KIT_MARIADB_LIBRARY}
  INTERFACE_INCLUDE_DIRECTORIES ${KIT_LINUX_DEPS_DIR}/include/mariadb
  INTERFACE_LINK_LIBRARIES "OpenSSL::SSL;OpenSSL::Crypto;Threads::Threads;${CMAKE_DL_LIBS};m")

# hiredis: the reply reader and the command encoder; <hiredis/hiredis.h>.
add_library(PkgConfig::HIREDIS STATIC IMPORTED)
set_target_properties(PkgConfig::HIREDIS PROPERTIES
  IMPORTED_LOCATION ${KIT_HIREDIS_LIBRARY}
  INTERFACE_INCLUDE_DIRECTORIES ${KIT_LINUX_DEPS_DIR}/include)

include(${PROJECT_SOURCE_DIR}/cmake/HeaderOnly.cmake)
kit_header_only_targets(${KIT_LINUX_DEPS_DIR}/include)
