# Checks that the console and network code compile for Windows. fmt comes header
# only from the host's include directory, linked in alone so that no other
# host header is seen.
file(MAKE_DIRECTORY ${WORK_DIR}/include)
file(CREATE_LINK /usr/include/fmt ${WORK_DIR}/include/fmt SYMBOLIC)
execute_process(
  COMMAND ${CXX} -std=c++20 -fsyntax-only -Wall -Wextra -Werror -DFMT_HEADER_ONLY
          -I${SOURCE_DIR} -isystem ${WORK_DIR}/include
          ${SOURCE_DIR}/common/windows_command_line.cpp ${SOURCE_DIR}/common/console.cpp ${SOURCE_DIR}/common/file.cpp
          ${SOURCE_DIR}/common/console_windows.cpp ${SOURCE_DIR}/common/file_windows.cpp
          ${SOURCE_DIR}/common/process_parameters_windows.cpp ${SOURCE_DIR}/common/text.cpp
          ${SOURCE_DIR}/net/address.cpp ${SOURCE_DIR}/net/connection.cpp ${SOURCE_DIR}/net/socket_windows.cpp
  RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "the Windows branch does not compile")
endif()
