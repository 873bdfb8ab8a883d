# The kit is one folder that operators copy to a host and run the programs
# from: they read ./tarvex_sivra.sql and assets/setting.json from the working
# directory, so everything lands flat at the top of the install prefix rather
# than in bin/ and share/.

# The .deb puts the folder under /opt: the programs only work from their own
# folder, which is what /opt/<package> is for, and a locally built package
# may use it. A fresh build tree installs there too when no prefix is given;
# one configured before keeps the prefix it has.
set(KIT_FOLDER /opt/tarvex-setup-kit)
if(CMAKE_INSTALL_PREFIX_INITIALIZED_TO_DEFAULT)
  set(CMAKE_INSTALL_PREFIX ${KIT_FOLDER} CACHE PATH "The kit folder" FORCE)
endif()
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

install(TARGETS 01_Quarmet 02_Sollvane RUNTIME DESTINATION .)
install(FILES ${PROJECT_SOURCE_DIR}/initialiser/tarvex_sivra.sql DESTINATION .)
# README.txt names the Linux host its programs are built for.
if(CMAKE_SYSTEM_PROCESSOR STREQUAL "aarch64")
  set(KIT_LINUX_HOST "an arm64 (aarch64)")
else()
  set(KIT_LINUX_HOST "an x86-64")
endif()
include(${CMAKE_CURRENT_LIST_DIR}/SourceStamp.cmake)
install(FILES ${PROJECT_BINARY_DIR}/packaging/README.txt DESTINATION .)
# The tarball and a plain install carry the sample settings file in the
# folder itself; the .deb makes it a link to its settings under /etc (below).
install(FILES ${PROJECT_SOURCE_DIR}/envcheck/assets/setting.json DESTINATION assets
        COMPONENT sample)
# The Kubernetes example travels with the Linux kits (and so with the image
# made of the tarball): a cluster's operator applies it without the source.
if(NOT WIN32)
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/packaging/kubernetes/ DESTINATION kubernetes
          FILES_MATCHING PATTERN "*.yaml")
endif()

include(${CMAKE_CURRENT_LIST_DIR}/Notices.cmake)

# A placeholder on a domain that exists for examples: a real build names its
# maintainers here.
set(KIT_PACKAGE_CONTACT "TQ-Web-API set-up kit maintainers <setup-kit@example.org>"
    CACHE STRING "Maintainer field of the .deb")
# Build trees configured before keep a cached value; the old default, on a
# host name that cannot receive mail, is not kept.
if(KIT_PACKAGE_CONTACT STREQUAL "TQ-Web-API set-up kit maintainers <root@localhost>")
  set(KIT_PACKAGE_CONTACT "TQ-Web-API set-up kit maintainers <setup-kit@example.org>"
      CACHE STRING "Maintainer field of the .deb" FORCE)
endif()

set(KIT_PACKAGE_NAME tarvex-setup-kit)
set(KIT_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_NAME ${KIT_PACKAGE_NAME})
set(CPACK_PACKAGE_VERSION ${KIT_PACKAGE_VERSION})
set(CPACK_PACKAGE_CONTACT "${KIT_PACKAGE_CONTACT}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "set-up kit of the tarvex_service TQ-Web-API service")
set(CPACK_PACKAGE_DESCRIPTION
    "01_Quarmet prepares the service's MySQL account and database as root;\n02_Sollvane checks the MySQL and Redis settings in assets/setting.json.\nRun both from the kit folder ${KIT_FOLDER} or a copy of it.")
set(CPACK_STRIP_FILES ON)

# The tarball needs nothing beyond CPack; the .deb needs dpkg-shlibdeps
# (dpkg-dev) to find the runtime packages the programs link against.
set(CPACK_GENERATOR TGZ)
find_program(DPKG_SHLIBDEPS dpkg-shlibdeps)
if(DPKG_SHLIBDEPS)
  list(APPEND CPACK_GENERATOR DEB)
endif()
# A Windows host gets the same folder as a zip, which Explorer opens without
# any other tool; the programs inside are statically linked and need no
# installer.
if(WIN32)
  set(CPACK_GENERATOR ZIP)
endif()

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# Each build packs for its target, not for the machine it runs on: the .deb
# names Debian's architecture (tarvex-setup-kit_1.0.0_arm64.deb) and an arm64
# tarball the processor (tarvex-setup-kit-1.0.0-Linux-aarch64.tar.gz); the
# x86-64 tarball keeps its name.
if(KIT_DEBIAN_ARCHITECTURE)
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${KIT_DEBIAN_ARCHITECTURE})
  if(NOT KIT_DEBIAN_ARCHITECTURE STREQUAL "amd64")
    set(CPACK_SYSTEM_NAME ${CMAKE_SYSTEM_NAME}-${CMAKE_SYSTEM_PROCESSOR})
  endif()
endif()
set(CPACK_DEBIAN_PACKAGE_SECTION admin)
if(KIT_STATIC_LIBRARIES)
  # The programs are static (tests/runtime/linux_runtime.py holds them to
  # it): they depend on no package. tls=true verifies against the system's CA
  # bundle, which ca-certificates keeps.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS OFF)
  set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "ca-certificates")
else()
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
endif()
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)

# What only the .deb holds, installed by cpack alone (never by a plain
# install, which must not write to /etc or /usr).
if(NOT WIN32)
  set(deb_staging ${PROJECT_BINARY_DIR}/packaging)
  # An operator may edit the settings in place. dpkg keeps its promises for
  # conffiles under /etc only (an upgrade asks before replacing one, a
  # removal keeps it until the purge), so the file lives there and the
  # folder's assets/setting.json, where the programs look, points to it.
  # It is where the service's passwords go, so it is root's alone.
  set(KIT_SETTINGS /etc/${KIT_PACKAGE_NAME}/setting.json)
  install(FILES ${PROJECT_SOURCE_DIR}/envcheck/assets/setting.json
          DESTINATION /etc/${KIT_PACKAGE_NAME} PERMISSIONS OWNER_READ OWNER_WRITE
          COMPONENT deb EXCLUDE_FROM_ALL)
  file(MAKE_DIRECTORY ${deb_staging}/link)
  file(CREATE_LINK ${KIT_SETTINGS} ${deb_staging}/link/setting.json SYMBOLIC)
  install(FILES ${deb_staging}/link/setting.json DESTINATION assets
          COMPONENT deb EXCLUDE_FROM_ALL)
  file(WRITE ${deb_staging}/conffiles "${KIT_SETTINGS}\n")
  set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${deb_staging}/conffiles)

  set(deb_doc /usr/share/doc/${KIT_PACKAGE_NAME})
  configure_file(${PROJECT_SOURCE_DIR}/packaging/copyright.in ${deb_staging}/copyright @ONLY)
  configure_file(${PROJECT_SOURCE_DIR}/packaging/changelog.in ${deb_staging}/changelog @ONLY)
  # Compressed as Debian's tools do: at most, and without a time stamp, so
  # the same tree always makes the same package.
  execute_process(COMMAND gzip -9n -f -k ${deb_staging}/changelog RESULT_VARIABLE gzipped)
  if(NOT gzipped EQUAL 0)
    message(FATAL_ERROR "gzip could not compress ${deb_staging}/changelog")
  endif()
  install(FILES ${deb_staging}/copyright ${deb_staging}/changelog.gz
          DESTINATION ${deb_doc} COMPONENT deb EXCLUDE_FROM_ALL)
  configure_file(${PROJECT_SOURCE_DIR}/packaging/lintian-overrides
                 ${deb_staging}/overrides/${KIT_PACKAGE_NAME} @ONLY)
  install(FILES ${deb_staging}/overrides/${KIT_PACKAGE_NAME}
          DESTINATION /usr/share/lintian/overrides COMPONENT deb EXCLUDE_FROM_ALL)
endif()

# The tarball keeps the folder at its top with the sample in it; the .deb
# moves the folder under /opt and swaps the sample for the files above.
file(WRITE ${PROJECT_BINARY_DIR}/packaging/per_generator.cmake
     "if(CPACK_GENERATOR STREQUAL \"DEB\")
  set(CPACK_PACKAGING_INSTALL_PREFIX \"${KIT_FOLDER}\")
  set(CPACK_INSTALL_PREFIX \"${KIT_FOLDER}\")
  set(CPACK_SET_DESTDIR ON)
  set(CPACK_INSTALL_CMAKE_PROJECTS
      \"${PROJECT_BINARY_DIR};${PROJECT_NAME};Unspecified;/\"
      \"${PROJECT_BINARY_DIR};${PROJECT_NAME};deb;/\")
endif()
")
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_BINARY_DIR}/packaging/per_generator.cmake)

# The same commit packs into the same bytes: every file cpack is about to
# pack gets the commit's time (SOURCE_DATE_EPOCH, as scripts/release.sh sets
# it) and the modes the install rules gave it, whatever the umask.
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/NormalizeStaging.cmake)
if(WIN32)
  set(CPACK_KIT_PE_STRIP ${CMAKE_STRIP})
endif()
set(CPACK_KIT_OBJECT_STRIP ${CMAKE_STRIP})

include(CPack)
