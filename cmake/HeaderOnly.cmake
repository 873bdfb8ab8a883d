# fmt and nlohmann/json from one include folder that holds nothing else of
# the build machine's: fmt header-only, under both of the names its package
# gives it. For the builds whose C library is not the build machine's
# (Windows, static Linux).
function(kit_header_only_targets include_dir)
  if(NOT TARGET fmt::fmt)
    add_library(fmt::fmt INTERFACE IMPORTED GLOBAL)
    set_target_properties(fmt::fmt PROPERTIES
      INTERFACE_INCLUDE_DIRECTORIES "${include_dir}"
      INTERFACE_COMPILE_DEFINITIONS "FMT_HEADER_ONLY=1")
  endif()
  if(NOT TARGET fmt::fmt-header-only)
    add_library(fmt::fmt-header-only INTERFACE IMPORTED GLOBAL)
    target_link_libraries(fmt::fmt-header-only INTERFACE fmt::fmt)
  endif()
  if(NOT TARGET nlohmann_json::nlohmann_json)
    add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED GLOBAL)
    set_target_properties(nlohmann_json::nlohmann_json PROPERTIES
      INTERFACE_INCLUDE_DIRECTORIES "${include_dir}")
  endif()
endfunction()
