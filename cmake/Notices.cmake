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
# licence, the file that holds its notice, the source package and version it
# was built from, and what puts the notice there when it is missing.
function(kit_notice_file name licence copyright source missing_hint)
  if(NOT EXISTS ${copyright})
    message(FATAL_ERROR "${copyright} is missing: ${missing_hint}")
  endif()
  configure_file(${copyright} ${KIT_NOTICES}/${name}-copyright.txt COPYONLY)
  string(REPLACE " " "=" apt_source "${source}")
  string(APPEND kit_sources_text
         "${name}\n  licence: ${licence}\n  notice:  ${name}-copyright.txt\n  source:  Debian source package ${source}\n           (apt-get source ${apt_source})\n")
  set(kit_sources_text "${kit_sources_text}" PARENT_SCOPE)
  list(APPEND KIT_COMPONENTS "${name}|${licence}|${source}")
  set(KIT_COMPONENTS "${KIT_COMPONENTS}" PARENT_SCOPE)
endfunction()

# The same, with the notice the Debian package `doc_package` installs.
macro(kit_notice name licence doc_package source)
  kit_notice_file(${name} "${licence}" /usr/share/doc/${doc_package}/copyright "${source}"
                  "install the Debian package ${doc_package}")
endmacro()

set(KIT_COMPONENTS "")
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
elseif(KIT_STATIC_LIBRARIES)
  kit_linux_deps_version(mariadb mariadb_version)
  kit_linux_deps_version(mariadb-connector-c connector_version)
  kit_linux_deps_version(zlib zlib_version)
  kit_linux_deps_version(hiredis hiredis_version)
  kit_linux_deps_version(musl musl_version)
  kit_linux_deps_version(llvm-toolchain-14 llvm_version)
  kit_linux_deps_version(openssl openssl_version)
  kit_notice(mariadb-connector-c "LGPL-2.1-or-later" libmariadb-dev "mariadb ${mariadb_version}")
  string(APPEND kit_sources_text
         "  Connector/C ${connector_version} is the folder libmariadb/ of that package,\n"
         "  built by scripts/linux-deps.sh of the kit's source with\n"
         "  tls-on-first-use.patch (in this folder) applied; zlib ${zlib_version}\n"
         "  (licence Zlib) is its copy in libmariadb/external/zlib/.\n"
         "  ../relink/ holds what linking the programs anew against a changed\n"
         "  Connector/C needs; see ../relink/README.txt.\n")
  list(APPEND KIT_COMPONENTS "zlib|Zlib|mariadb ${mariadb_version}|${zlib_version}")
  configure_file(${PROJECT_SOURCE_DIR}/packaging/tls-on-first-use.patch
                 ${KIT_NOTICES}/tls-on-first-use.patch COPYONLY)
  kit_notice(hiredis "BSD-3-Clause" libhiredis-dev "hiredis ${hiredis_version}")
  string(APPEND kit_sources_text
         "  Only read.c, sds.c, alloc.c, hiredis.c and net.c of that package are built.\n")
  # The C and C++ runtime and OpenSSL, built by scripts/static-runtime.sh:
  # their notices are the copyright files of the sources they were built from.
  set(runtime_hint "scripts/static-runtime.sh puts it there")
  kit_notice_file(musl "MIT" ${KIT_STATIC_RUNTIME_DIR}/notices/musl-copyright.txt
                  "musl ${musl_version}" "${runtime_hint}")
  string(APPEND kit_sources_text "  The C library.\n")
  kit_notice_file(llvm-runtime "Apache-2.0 WITH LLVM-exception"
                  ${KIT_STATIC_RUNTIME_DIR}/notices/llvm-toolchain-14-copyright.txt
                  "llvm-toolchain-14 ${llvm_version}" "${runtime_hint}")
  string(APPEND kit_sources_text
         "  The C++ runtime: libc++, libc++abi and libunwind, and compiler-rt's\n"
         "  builtins (the folders of the same names in that package).\n")
  kit_notice_file(openssl "Apache-2.0" ${KIT_STATIC_RUNTIME_DIR}/notices/openssl-copyright.txt
                  "openssl ${openssl_version}" "${runtime_hint}")
  string(APPEND kit_sources_text
         "  OpenSSL ${openssl_version}, the TLS layer: the kit's to keep current, as\n"
         "  no host's updates reach it.\n")
  set(kit_common_licences LGPL-2.1 Apache-2.0)
else()
  # Built against the host's shared libraries (the sanitizers' and the demo's
  # builds): the host's packages carry their notices.
  set(kit_common_licences "")
endif()
# fmt and nlohmann/json, header-only: from the packages inputs.lock names,
# which the libraries' script unpacked, or the host's for the host's build.
if(WIN32 OR KIT_STATIC_LIBRARIES)
  if(WIN32)
    set(header_only_dir ${WINDOWS_DEPS_DIR})
  else()
    set(header_only_dir ${KIT_LINUX_DEPS_DIR})
  endif()
  foreach(name IN ITEMS fmt nlohmann-json)
    file(STRINGS ${header_only_dir}/VERSIONS line REGEX "^${name} ")
    string(REPLACE "${name} " "" source "${line}")
    kit_notice_file(${name} "MIT" ${header_only_dir}/notices/${name}-copyright.txt "${source}"
                    "the libraries' script puts it there")
  endforeach()
else()
  kit_debian_source(libfmt-dev fmt_source)
  kit_debian_source(nlohmann-json3-dev json_source)
  kit_notice(fmt "MIT" libfmt-dev "${fmt_source}")
  kit_notice(nlohmann-json "MIT" nlohmann-json3-dev "${json_source}")
endif()
foreach(licence IN LISTS kit_common_licences)
  configure_file(/usr/share/common-licenses/${licence} ${KIT_NOTICES}/${licence}.txt COPYONLY)
endforeach()
set(linux_runtime "")
if(NOT WIN32 AND NOT KIT_STATIC_LIBRARIES)
  set(linux_runtime "\nNot compiled in: this build loads the host's C and C++ runtime, OpenSSL,\nConnector/C and hiredis, whose own packages carry their notices.\n")
endif()
file(WRITE ${KIT_NOTICES}/SOURCES.txt
"What the programs in this folder have compiled into them, under which
licence, and where the exact source of each is. The kit's own code is
published under no licence yet: all rights are reserved. The release's
sources archive (tarvex-setup-kit-${PROJECT_VERSION}-sources.tar.gz) holds
the kit's source and each of these sources exactly as it was built.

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
  # The static runtime the link takes, as the build's toolchain has it: the
  # C library's start files and archives, the C++ runtime, OpenSSL, and the
  # compiler's builtins.
  install(DIRECTORY ${KIT_STATIC_SYSROOT}/usr/lib/ DESTINATION relink/runtime/sysroot/usr/lib
          FILES_MATCHING PATTERN "*.a" PATTERN "*.o")
  install(DIRECTORY ${KIT_STATIC_RUNTIME_DIR}/clang/lib/ DESTINATION relink/runtime/clang/lib)
  file(WRITE ${PROJECT_BINARY_DIR}/packaging/relink-TARGET "${KIT_TRIPLET}\n")
  install(FILES ${PROJECT_BINARY_DIR}/packaging/relink-TARGET DESTINATION relink/runtime
          RENAME TARGET)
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
