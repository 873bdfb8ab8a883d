# Every artifact names the source it was built from: the version and the
# commit stand in the kit folder's README.txt (and the zip's
# relink/README.txt), and packaging/source.txt hands them to the bills of
# materials (packaging/sbom.py). A copy of the source without its .git (as
# scripts/check-reproducible.sh makes) is told the commit in the environment
# variable KIT_SOURCE_COMMIT; a build in the repository asks git, and
# configures again once HEAD has moved, so a build folder never names an
# older commit than the one it builds.

set(KIT_SOURCE_URL "" CACHE STRING
    "Where the kit's source is published (empty: not published yet)")

set(KIT_SOURCE_COMMIT "$ENV{KIT_SOURCE_COMMIT}")
if(KIT_SOURCE_COMMIT STREQUAL "")
  set(KIT_SOURCE_COMMIT unknown)
  # Only the source's own repository counts, not one that holds a copy of it.
  execute_process(COMMAND git rev-parse --show-toplevel HEAD --git-path logs/HEAD
                  WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
                  OUTPUT_VARIABLE git_answer RESULT_VARIABLE git_failed ERROR_QUIET
                  OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT git_failed)
    string(REPLACE "\n" ";" git_answer "${git_answer}")
    list(GET git_answer 0 git_top)
    list(GET git_answer 1 git_head)
    list(GET git_answer 2 git_head_log)
    file(REAL_PATH "${git_top}" git_top)
    file(REAL_PATH "${PROJECT_SOURCE_DIR}" source_top)
    if(git_top STREQUAL source_top)
      set(KIT_SOURCE_COMMIT ${git_head})
      # HEAD's log changes with every commit, checkout and reset.
      get_filename_component(git_head_log "${git_head_log}" ABSOLUTE BASE_DIR ${PROJECT_SOURCE_DIR})
      if(EXISTS "${git_head_log}")
        set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${git_head_log}")
      endif()
    endif()
  endif()
endif()

if(KIT_SOURCE_URL STREQUAL "")
  set(KIT_SOURCE_WHERE "The source is not published yet.")
else()
  set(KIT_SOURCE_WHERE "The source is published at ${KIT_SOURCE_URL}.")
endif()

# The security updates the release's inputs are behind, as inputs.lock
# records them (listed, but their files could not be fetched when the lock
# was last moved on): README.txt names them.
set(KIT_INPUTS_NOTE "")
file(STRINGS ${PROJECT_SOURCE_DIR}/inputs.lock unfetchable REGEX "^unfetchable ")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/inputs.lock)
if(unfetchable)
  string(APPEND KIT_INPUTS_NOTE "\n\nBuilt behind these security updates of Debian's, which were listed\n"
         "but whose files could not be fetched when the inputs were last moved on:\n")
  foreach(line IN LISTS unfetchable)
    string(REGEX REPLACE "^unfetchable +([^ ]+) +([^ ]+) +([^ ]+).*" "  \\1 \\2, tried \\3" line "${line}")
    string(APPEND KIT_INPUTS_NOTE "${line}\n")
  endforeach()
  string(APPEND KIT_INPUTS_NOTE "licenses/SOURCES.txt names the versions built in.")
endif()

configure_file(${PROJECT_SOURCE_DIR}/packaging/kit-readme.txt
               ${PROJECT_BINARY_DIR}/packaging/README.txt @ONLY)
file(WRITE ${PROJECT_BINARY_DIR}/packaging/source.txt
     "commit ${KIT_SOURCE_COMMIT}\nurl ${KIT_SOURCE_URL}\n")
