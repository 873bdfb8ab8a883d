# mysql/internal/ is the inside of the MySQL room: only mysql/ itself and the
# unit tests of its own files (tests/unit/NAME_test.cpp beside a mysql/ file
# NAME.cpp or NAME.h) include it. Every target has the source root on its
# include path, so nothing but this check keeps a step from reaching in.
# Called when CMake configures, and run as a script (-DSOURCE_DIR=... -P) by
# the tests.
if(CMAKE_SCRIPT_MODE_FILE)
  cmake_minimum_required(VERSION 3.20)
endif()

function(kit_check_room_includes root)
  file(GLOB_RECURSE room RELATIVE ${root}/mysql ${root}/mysql/*.h ${root}/mysql/*.cpp)
  set(room_names "")
  foreach(file IN LISTS room)
    get_filename_component(name ${file} NAME_WE)
    list(APPEND room_names ${name})
  endforeach()
  set(outside "")
  foreach(folder IN ITEMS common net initialiser envcheck windows tests/unit tests/fuzz tests/e2e)
    file(GLOB_RECURSE found ${root}/${folder}/*.h ${root}/${folder}/*.cpp)
    list(APPEND outside ${found})
  endforeach()
  set(reaching "")
  foreach(file IN LISTS outside)
    file(STRINGS ${file} lines REGEX "^[ \t]*#[ \t]*include[ \t]*[\"<]mysql/internal/")
    if(NOT lines)
      continue()
    endif()
    file(RELATIVE_PATH shown ${root} ${file})
    if(shown MATCHES "^tests/unit/(.+)_test\\.cpp$" AND CMAKE_MATCH_1 IN_LIST room_names)
      continue()
    endif()
    list(APPEND reaching ${shown})
  endforeach()
  if(reaching)
    list(JOIN reaching ", " named)
    message(FATAL_ERROR "mysql/internal/ is included from outside the MySQL room: ${named}")
  endif()
endfunction()

if(CMAKE_SCRIPT_MODE_FILE)
  kit_check_room_includes(${SOURCE_DIR})
endif()
