# What the Windows programs' version resource says of them: Explorer's
# Details tab, inventory tools and installers read it. The tests read it back.
set(KIT_PRODUCT_NAME "tarvex_service TQ-Web-API set-up kit")
set(KIT_VENDOR "TQ-Web-API set-up kit maintainers")
set(KIT_COPYRIGHT "Copyright 2026 the TQ-Web-API set-up kit maintainers")
if(WIN32)
  function(kit_version_resource target description)
    set(KIT_EXE_NAME ${target})
    set(KIT_EXE_DESCRIPTION "${description}")
    set(KIT_EXE_DESCRIPTION_${target} "${description}" PARENT_SCOPE)
    set(rc ${PROJECT_BINARY_DIR}/generated/${target}_version.rc)
    configure_file(${PROJECT_SOURCE_DIR}/windows/version.rc.in ${rc} @ONLY)
    target_sources(${target} PRIVATE ${rc})
  endfunction()
  kit_version_resource(01_Quarmet "Database initialiser of the ${KIT_PRODUCT_NAME}")
  kit_version_resource(02_Sollvane "Environment check of the ${KIT_PRODUCT_NAME}")
endif()

