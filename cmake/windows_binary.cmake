# How the tool becomes a Windows binary.
#
# Reads:   PROJECT_VERSION (the manifest's assembly version).
# Defines: bitrell_windows_binary(TOOL): the application manifest (long paths
#          where Windows allows them; Windows 10 and later as the supported
#          systems), as a source with MSVC or as a compiled resource with
#          MinGW-w64, and -municode so that wmain takes the arguments as UTF-16.
#          Does nothing off Windows.

function(bitrell_windows_binary tool)
  if(NOT WIN32)
    return()
  endif()
  set(manifest ${PROJECT_BINARY_DIR}/bitrell.manifest)
  configure_file(${PROJECT_SOURCE_DIR}/packaging/bitrell.manifest.in ${manifest} @ONLY)
  if(MSVC)
    target_sources(${tool} PRIVATE ${manifest})
  else()
    enable_language(RC)
    configure_file(${PROJECT_SOURCE_DIR}/packaging/bitrell.rc.in bitrell.rc @ONLY)
    target_sources(${tool} PRIVATE ${PROJECT_BINARY_DIR}/bitrell.rc)
  endif()
  if(MINGW)
    target_link_options(${tool} PRIVATE -municode)
  endif()
endfunction()
