# The notices of every library compiled into the programs travel in the kit
# folder's licenses/: each library's Debian copyright file as this machine
# has it, the common licence texts those files point to, and SOURCES.txt,
# which names the Debian source package and version each was built from.
# The programs carry Connector/C (LGPL-2.1+), so their folder also holds
# what relinking needs (relink/), and on Windows the patch the kit applies.

set(KIT_NOTICES ${PROJECT_BINARY_DIR}/notices)
file(REMOVE_RECURSE ${KIT_NOTICES})
file(MAKE_DIRECTORY ${KIT_NOTICES})

# "SOURCE-NAME SOURCE-VERSION" of the Debian package that holds `package`.
function(kit_debian_source package out)
  execute_process(COMMAND dpkg-query -W "-f=\${source:Package} \${source:Version}" ${package}
                  OUTPUT_VARIABLE source RESULT_VARIABLE failed ERROR_QUIET)
  if(failed OR source STREQUAL "")
    message(FATAL_ERROR "The Debian package ${package} is not installed; scripts/setup.sh installs it")
  endif()
  set(${out} "${source}" PARENT_SCOPE)
endfunction()

# The Windows libraries' source versions, as windows/deps.sh recorded them.
function(kit_windeps_version name out)
  file(STRINGS ${WINDOWS_DEPS_DIR}/VERSIONS line REGEX "^${name} ")
  string(REPLACE "${name} " "" version "${line}")
  set(${out} "${version}" PARENT_SCOPE)
endfunction()

set(kit_sources_text "")
set(kit_licence_files "")
# One library compiled in: its name in the kit, the SPDX expression of its
# licence, the Debian package whose copyright file has its notice, and the
# source package and version it was built from.
function(kit_notice name licence doc_package source)
  set(copyright /usr/share/doc/${doc_package}/copyright)
  if(NOT EXISTS ${copyright})
    message(FATAL_ERROR "${copyright} is missing: install the Debian package ${doc_package}")
  endif()
  configure_file(${copyright} ${KIT_NOTICES}/${name}-copyright.txt COPYONLY)
  string(REPLACE " " "=" apt_source "${source}")
  string(APPEND kit_sources_text
         "${name}\n  licence: ${licence}\n  notice:  ${name}-copyright.txt\n  source:  Debian source package ${source}\n           (apt-get source ${apt_source})\n")
  set(kit_sources_text "${kit_sources_text}" PARENT_SCOPE)
  list(APPEND KIT_COMPONENTS "${name}|${licence}|${source}")
  set(KIT_COMPONENTS "${KIT_COMPONENTS}" PARENT_SCOPE)
endfunction()

set(KIT_COMPONENTS "")
kit_debian_source(libfmt-dev fmt_source)
kit_debian_source(nlohmann-json3-dev json_source)
if(WIN32)
  kit_windeps_version(mariadb mariadb_version)
  kit_windeps_version(mariadb-connector-c connector_version)
  kit_windeps_version(hiredis hiredis_version)
  kit_debian_source(mingw-w64-x86-64-dev mingw_source)
  kit_debian_source(gcc-mingw-w64-x86-64-posix-runtime gcc_source)
  kit_notice(mariadb-connector-c "LGPL-2.1-or-later" libmariadb-dev "mariadb ${mariadb_version}")
  string(APPEND kit_sources_text
         "  Connector/C ${connector_version} is the folder libmariadb/ of that package,\n"
         "  with schannel-failed-handshake.patch (in this folder) applied.\n"
         "  ../relink/ holds what linking the programs anew against a changed\n"
         "  Connector/C needs; see ../relink/README.txt.\n")
  kit_notice(hiredis "BSD-3-Clause" libhiredis-dev "hiredis ${hiredis_version}")
  string(APPEND kit_sources_text
         "  Only read.c, sds.c, alloc.c and hiredis.c of that package are built.\n")
  kit_notice(mingw-w64-runtime "ZPL-2.1 AND MIT" mingw-w64-common "${mingw_source}")
  string(APPEND kit_sources_text "  The MinGW-w64 C runtime and winpthreads.\n")
  kit_notice(gcc-runtime "GPL-3.0-or-later WITH GCC-exception-3.1" gcc-mingw-w64-base "${gcc_source}")
  configure_file(${PROJECT_SOURCE_DIR}/windows/schannel-failed-handshake.patch
                 ${KIT_NOTICES}/schannel-failed-handshake.patch COPYONLY)
  set(kit_common_licences LGPL-2.1 GPL-3)
  string(APPEND kit_sources_text "  The GNU C++ runtime (libstdc++) and libgcc, linked in statically.\n")
else()
  if(KIT_STATIC_LIBRARIES)
    kit_linux_deps_version(mariadb mariadb_version)
    kit_linux_deps_version(mariadb-connector-c connector_version)
    kit_linux_deps_version(hiredis hiredis_version)
    kit_notice(mariadb-connector-c "LGPL-2.1-or-later" libmariadb-dev "mariadb ${mariadb_version}")
    string(APPEND kit_sources_text
           "  Connector/C ${connector_version} is the folder libmariadb/ of that package,\n"
           "  built by scripts/linux-deps.sh of the kit's source.\n"
           "  ../relink/ holds what linking the programs anew against a changed\n"
           "  Connector/C needs; see ../relink/README.txt.\n")
    kit_notice(hiredis "BSD-3-Clause" libhiredis-dev "hiredis ${hiredis_version}")
    string(APPEND kit_sources_text
           "  Only read.c, sds.c, alloc.c, hiredis.c and net.c of that package are built.\n")
  endif()
  # A cross build links the runtime of Debian's cross compiler, which has
  # packages and a source of its own.
  if(KIT_DEBIAN_ARCHITECTURE)
    kit_debian_source(libstdc++-12-dev-${KIT_DEBIAN_ARCHITECTURE}-cross gcc_source)
    set(gcc_doc_package gcc-12-${KIT_TRIPLET}-base)
  else()
    kit_debian_source(libstdc++-12-dev gcc_source)
    set(gcc_doc_package gcc-12-base)
  endif()
  kit_notice(gcc-runtime "GPL-3.0-or-later WITH GCC-exception-3.1" ${gcc_doc_package} "${gcc_source}")
  string(APPEND kit_sources_text
         "  The GNU C++ runtime (libstdc++) and libgcc, linked in statically; the\n"
         "  exception unwinder is the host's own libgcc_s.so.1.\n")
  set(kit_common_licences LGPL-2.1 GPL-3)
endif()
kit_notice(fmt "MIT" libfmt-dev "${fmt_source}")
kit_notice(nlohmann-json "MIT" nlohmann-json3-dev "${json_source}")
foreach(licence IN LISTS kit_common_licences)
  configure_file(/usr/share/common-licenses/${licence} ${KIT_NOTICES}/${licence}.txt COPYONLY)
endforeach()
if(NOT WIN32)
  set(linux_runtime "\nNot compiled in: the programs load OpenSSL 3 (libssl.so.3, libcrypto.so.3)\nand libgcc_s.so.1 from the host, whose own packages carry their notices.\n")
  if(NOT KIT_STATIC_LIBRARIES)
    string(APPEND linux_runtime "This build also loads the host's Connector/C and hiredis.\n")
  endif()
endif()
file(WRITE ${KIT_NOTICES}/SOURCES.txt
"What the programs in this folder have compiled into them, under which
licence, and where the exact source of each is. The kit's own code is
published under no licence yet: all rights are reserved.

${kit_sources_text}${linux_runtime}")
install(DIRECTORY ${KIT_NOTICES}/ DESTINATION licenses)

# For the bills of materials that scripts/release.sh writes (packaging/sbom.py).
list(JOIN KIT_COMPONENTS "\n" components_text)
file(WRITE ${PROJECT_BINARY_DIR}/packaging/components.txt "${components_text}\n")

# Connector/C is linked into the programs statically, so the LGPL asks that
# a user can link them anew against a changed Connector/C: the kit's own
# objects and static libraries, and the script that links them as the build
# did, travel in the kit's relink/.
set(relink_script "")
if(WIN32)
  set(relink_libraries ${WINDEPS_MARIADB_LIBRARY} ${WINDEPS_HIREDIS_LIBRARY})
  set(relink_script windows/relink.sh)
  set(relink_readme windows/relink-readme.txt)
elseif(KIT_STATIC_LIBRARIES)
  set(relink_libraries ${KIT_MARIADB_LIBRARY} ${KIT_HIREDIS_LIBRARY})
  set(relink_script packaging/linux-relink.sh)
  set(relink_readme packaging/linux-relink-readme.txt)
  if(KIT_DEBIAN_ARCHITECTURE)
    # The build's own compiler is a cross compiler; relink.sh takes its tools
    # from the environment.
    set(KIT_RELINK_HOW "on a Debian 12 host with the cross compiler
(g++-${KIT_TRIPLET}) and libssl-dev:${KIT_DEBIAN_ARCHITECTURE} installed:

  CXX=${KIT_TRIPLET}-g++ OBJCOPY=${KIT_TRIPLET}-objcopy \\
    STRIP=${KIT_TRIPLET}-strip sh relink.sh /path/to/your/libmariadbclient.a")
  else()
    set(KIT_RELINK_HOW "on a Debian 12 host with g++ and libssl-dev
installed:

  sh relink.sh /path/to/your/libmariadbclient.a")
  endif()
endif()
if(relink_script)
  foreach(program IN ITEMS 01_Quarmet 02_Sollvane)
    install(FILES $<TARGET_OBJECTS:${program}> DESTINATION relink/${program})
  endforeach()
  install(FILES $<TARGET_FILE:kit_common> $<TARGET_FILE:kit_net> $<TARGET_FILE:kit_mysql>
                $<TARGET_FILE:kit_initialiser> $<TARGET_FILE:kit_envcheck> ${relink_libraries}
          DESTINATION relink/lib)
  install(PROGRAMS ${PROJECT_SOURCE_DIR}/${relink_script} DESTINATION relink RENAME relink.sh)
  configure_file(${PROJECT_SOURCE_DIR}/${relink_readme}
                 ${PROJECT_BINARY_DIR}/packaging/relink-README.txt @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/packaging/relink-README.txt DESTINATION relink RENAME README.txt)
endif()
