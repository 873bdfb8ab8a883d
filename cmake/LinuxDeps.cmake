# The Linux programs link Connector/C and hiredis statically, as built from
# Debian's source packages by scripts/linux-deps.sh, so that a host needs
# only its C library and the libssl.so.3 that every supported distro ships.
# Configuring runs the script; its stamps make that a no-op once the
# libraries are built (about two minutes, once per folder).
#
#   -DKIT_LINUX_DEPS_DIR=DIR  where the libraries are (default: the build
#                             tree's linux-deps/; scripts/release.sh keeps
#                             them outside its throwaway build tree)
#
# Gives PkgConfig::MARIADB and PkgConfig::HIREDIS, the names the host's
# packages would have, so that no link line depends on where they came from.

set(KIT_LINUX_DEPS_DIR ${PROJECT_BINARY_DIR}/linux-deps CACHE PATH
    "Folder of the static Connector/C and hiredis that scripts/linux-deps.sh builds")
set(KIT_LINUX_TARGET "" CACHE STRING
    "GNU triplet the libraries are built for (empty: the compiler's own)")

set(linux_deps_command ${PROJECT_SOURCE_DIR}/scripts/linux-deps.sh)
if(KIT_LINUX_TARGET)
  list(APPEND linux_deps_command --target ${KIT_LINUX_TARGET})
endif()
message(STATUS "Static Connector/C and hiredis: ${KIT_LINUX_DEPS_DIR}")
execute_process(COMMAND ${linux_deps_command} ${KIT_LINUX_DEPS_DIR}
                RESULT_VARIABLE linux_deps_failed
                ERROR_VARIABLE linux_deps_log OUTPUT_VARIABLE linux_deps_out)
if(linux_deps_failed)
  message(FATAL_ERROR "scripts/linux-deps.sh failed:\n${linux_deps_log}")
endif()
# Rebuilt (and the programs relinked) when the script changes.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
             ${PROJECT_SOURCE_DIR}/scripts/linux-deps.sh
             ${PROJECT_SOURCE_DIR}/scripts/lib/library-build.sh
             ${PROJECT_SOURCE_DIR}/scripts/lib/steps.sh)

# The libraries' source versions, as the script recorded them.
function(kit_linux_deps_version name out)
  file(STRINGS ${KIT_LINUX_DEPS_DIR}/VERSIONS line REGEX "^${name} ")
  string(REPLACE "${name} " "" version "${line}")
  set(${out} "${version}" PARENT_SCOPE)
endfunction()

find_package(OpenSSL 3 REQUIRED)
find_package(Threads REQUIRED)

set(KIT_MARIADB_LIBRARY ${KIT_LINUX_DEPS_DIR}/lib/libmariadbclient.a)
set(KIT_HIREDIS_LIBRARY ${KIT_LINUX_DEPS_DIR}/lib/libhiredis.a)

# Connector/C with its login plugins and its own zlib; TLS through the host's
# OpenSSL, which looks in the host's own trust store. <mysql.h> as on Debian.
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
