# Imported targets for the Windows libraries that windows/deps.sh builds, for a
# build configured with cmake/mingw-w64-x86_64.cmake:
#
#   include(<repo>/windows/deps.cmake)
#   target_link_libraries(prog PRIVATE windeps::mariadb windeps::hiredis
#                                      fmt::fmt nlohmann_json::nlohmann_json)
#   windeps_console_manifest(prog)   # embeds windows/app.manifest
#
# GoogleTest comes from its own package files: find_package(GTest CONFIG)
# then gives GTest::gtest, GTest::gtest_main, GTest::gmock, GTest::gmock_main.

if(NOT WIN32)
  message(FATAL_ERROR "windows/deps.cmake is for builds with cmake/mingw-w64-x86_64.cmake")
endif()
if(NOT WINDOWS_DEPS_DIR OR NOT EXISTS "${WINDOWS_DEPS_DIR}/VERSIONS")
  message(FATAL_ERROR "No Windows libraries in '${WINDOWS_DEPS_DIR}': run windows/deps.sh first")
endif()

set(WINDEPS_SOURCE_DIR "${CMAKE_CURRENT_LIST_DIR}")

# Connector/C: the static library with its login plugins, TLS through
# Schannel, and its own zlib. <mysql.h> as on Debian (include/mariadb).
if(NOT TARGET windeps::mariadb)
  find_library(WINDEPS_MARIADB_LIBRARY NAMES mariadbclient REQUIRED NO_DEFAULT_PATH
               PATHS "${WINDOWS_DEPS_DIR}/lib" NO_CMAKE_FIND_ROOT_PATH)
  add_library(windeps::mariadb STATIC IMPORTED)
  set_target_properties(windeps::mariadb PROPERTIES
    IMPORTED_LOCATION "${WINDEPS_MARIADB_LIBRARY}"
    INTERFACE_INCLUDE_DIRECTORIES "${WINDOWS_DEPS_DIR}/include/mariadb"
    # sockets, registry, paths, certificate store, Schannel, hashing
    INTERFACE_LINK_LIBRARIES "ws2_32;advapi32;shlwapi;crypt32;secur32;bcrypt")
endif()

# hiredis: reply reader and command encoder only; <hiredis/hiredis.h>.
if(NOT TARGET windeps::hiredis)
  find_library(WINDEPS_HIREDIS_LIBRARY NAMES hiredis REQUIRED NO_DEFAULT_PATH
               PATHS "${WINDOWS_DEPS_DIR}/lib" NO_CMAKE_FIND_ROOT_PATH)
  add_library(windeps::hiredis STATIC IMPORTED)
  set_target_properties(windeps::hiredis PROPERTIES
    IMPORTED_LOCATION "${WINDEPS_HIREDIS_LIBRARY}"
    INTERFACE_INCLUDE_DIRECTORIES "${WINDOWS_DEPS_DIR}/include")
endif()

# fmt and nlohmann/json: the host's headers, linked into the deps folder so
# that the rest of /usr/include stays off the path.
include(${WINDEPS_SOURCE_DIR}/../cmake/HeaderOnly.cmake)
kit_header_only_targets("${WINDOWS_DEPS_DIR}/include")

# Embeds windows/app.manifest (UTF-8 code page, Windows 10, asInvoker).
function(windeps_console_manifest target)
  target_sources(${target} PRIVATE "${WINDEPS_SOURCE_DIR}/app.rc")
  set_property(SOURCE "${WINDEPS_SOURCE_DIR}/app.rc" APPEND PROPERTY
               OBJECT_DEPENDS "${WINDEPS_SOURCE_DIR}/app.manifest")
endfunction()
