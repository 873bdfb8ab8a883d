# The kit reaches past the client library's headers in one place
# (mysql/internal/library_hooks.h): it declares and calls ma_pvio_register_callback,
# which the library exports undeclared. A library without it must fail here,
# not in a login that can then no longer name a refused method, or in a link
# that names only the symbol.
include(CheckCXXSourceCompiles)
include(CMakePushCheckState)

function(kit_check_library_hooks library)
  cmake_push_check_state(RESET)
  set(CMAKE_REQUIRED_LIBRARIES ${library})
  set(CMAKE_REQUIRED_QUIET ON)
  check_cxx_source_compiles([=[
#include <cstddef>
#include <mysql.h>
extern "C" int ma_pvio_register_callback(
    my_bool add, void (*hook)(int, MYSQL*, const unsigned char*, std::size_t));
int main() {
  return ma_pvio_register_callback(1, nullptr);
}
]=] KIT_LIBRARY_HOOKS)
  cmake_pop_check_state()
  if(NOT KIT_LIBRARY_HOOKS)
    message(FATAL_ERROR "The MySQL client library lacks what mysql/internal/library_hooks.h relies on: "
                        "the exported ma_pvio_register_callback. "
                        "The configure log under CMakeFiles says why.")
  endif()
  message(STATUS "MySQL client library hooks: found")
endfunction()
