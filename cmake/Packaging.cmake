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
install(FILES ${PROJECT_SOURCE_DIR}/initialiser/tarvex_sivra.sql
              ${PROJECT_SOURCE_DIR}/packaging/README.txt
        DESTINATION .)
install(FILES ${PROJECT_SOURCE_DIR}/envcheck/assets/setting.json DESTINATION assets)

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

set(CPACK_PACKAGE_NAME tarvex-setup-kit)
set(CPACK_PACKAGE_VERSION 1.0.0)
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
set(CPACK_DEBIAN_PACKAGE_SECTION admin)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# An operator may edit the settings file in place: as a conffile, an upgrade
# asks before replacing it and a removal keeps it until the package is purged.
file(WRITE ${PROJECT_BINARY_DIR}/packaging/conffiles "${KIT_FOLDER}/assets/setting.json\n")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${PROJECT_BINARY_DIR}/packaging/conffiles)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)

# The tarball keeps the folder at its top; only the .deb moves it under /opt.
file(WRITE ${PROJECT_BINARY_DIR}/packaging/per_generator.cmake
     "if(CPACK_GENERATOR STREQUAL \"DEB\")\n  set(CPACK_PACKAGING_INSTALL_PREFIX \"${KIT_FOLDER}\")\nendif()\n")
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_BINARY_DIR}/packaging/per_generator.cmake)

include(CPack)
