# Run by cpack (CPACK_PRE_BUILD_SCRIPTS) on the tree it has just installed and
# is about to pack: gives every entry the time SOURCE_DATE_EPOCH names, and
# the folders cpack made itself the mode the install rules give theirs (the
# files' modes come from the install rules already), so that the archive's
# members are the same bytes on every build of the same commit, whatever the
# clock and the umask.
# cpack's strip writes a PE header anew and stamps it with the time of day
# (or SOURCE_DATE_EPOCH): stripped once more with a zero epoch, the Windows
# programs carry no time, as the linker left them.
if(CPACK_KIT_PE_STRIP)
  file(GLOB_RECURSE programs "${CPACK_TEMPORARY_DIRECTORY}/*.exe")
  foreach(program IN LISTS programs)
    execute_process(COMMAND ${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=0
                            ${CPACK_KIT_PE_STRIP} ${program} RESULT_VARIABLE failed)
    if(failed)
      message(FATAL_ERROR "${CPACK_KIT_PE_STRIP} failed on ${program}")
    endif()
  endforeach()
endif()

# The objects and libraries for relinking need no debug information, which
# would make up most of the kit.
if(CPACK_KIT_OBJECT_STRIP)
  file(GLOB_RECURSE objects "${CPACK_TEMPORARY_DIRECTORY}/*.obj" "${CPACK_TEMPORARY_DIRECTORY}/*.res"
                            "${CPACK_TEMPORARY_DIRECTORY}/*.o" "${CPACK_TEMPORARY_DIRECTORY}/*.a")
  list(FILTER objects INCLUDE REGEX "/relink/")
  foreach(object IN LISTS objects)
    execute_process(COMMAND ${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=0
                            ${CPACK_KIT_OBJECT_STRIP} --strip-debug ${object} RESULT_VARIABLE failed)
    if(failed)
      message(FATAL_ERROR "${CPACK_KIT_OBJECT_STRIP} --strip-debug failed on ${object}")
    endif()
  endforeach()
endif()

if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
  return()
endif()
set(epoch $ENV{SOURCE_DATE_EPOCH})
file(GLOB_RECURSE entries LIST_DIRECTORIES true "${CPACK_TEMPORARY_DIRECTORY}/*")
list(APPEND entries "${CPACK_TEMPORARY_DIRECTORY}")
foreach(entry IN LISTS entries)
  if(IS_SYMLINK ${entry})
    execute_process(COMMAND touch -h -d @${epoch} ${entry})
    continue()
  endif()
  if(IS_DIRECTORY ${entry})
    execute_process(COMMAND chmod 0755 ${entry})
  endif()
  execute_process(COMMAND touch -h -d @${epoch} ${entry})
endforeach()
