# Windows has no zone database of its own, so a Windows build carries the
# names of the build machine's (Debian's tzdata): a connect string's "loc"
# then reads the same on either host.
function(kit_generate_zone_names output)
  set(zoneinfo /usr/share/zoneinfo)
  if(NOT EXISTS ${zoneinfo}/UTC)
    message(FATAL_ERROR "no zone database at ${zoneinfo}: install tzdata")
  endif()
  file(GLOB_RECURSE names LIST_DIRECTORIES false FOLLOW_SYMLINKS RELATIVE ${zoneinfo} ${zoneinfo}/*)
  list(SORT names)
  set(text "// Generated from the build machine's zone database.\n")
  foreach(name IN LISTS names)
    string(APPEND text "\"${name}\",\n")
  endforeach()
  file(WRITE ${output}.tmp "${text}")
  file(COPY_FILE ${output}.tmp ${output} ONLY_IF_DIFFERENT)
endfunction()
