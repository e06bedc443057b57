# How the tool becomes a Linux binary: hardened, linked statically where that
# can run, and without the toolchain's version strings.
#
# Reads:   BITRELL_SANITIZE, BITRELL_SANITIZE_THREAD (cmake/sanitizers.cmake,
#          which must be included before this),
#          the builder's flags (CMAKE_CXX_FLAGS*, CMAKE_EXE_LINKER_FLAGS*, which
#          CXXFLAGS and LDFLAGS from the environment end up in), CMAKE_BUILD_TYPE.
# Sets:    BITRELL_SANITIZED     sanitizer flags are in use, whoever set them
#          bitrell_builder_flags the builder's compile and link flags, for the
#                                 build type, as one string (its parts read it)
#          bitrell_static_pie    the tool is a static PIE (its tests check that)
#          BITRELL_HAVE_RELRO_NOW  the linker takes -z relro -z now
#          and says at configure time which link it chose ("-- Bitrell.exe: linked ...").
# Defines: bitrell_linux_binary(TOOL LIBRARY...): applies all of it to the tool
#          and to the libraries linked into it; does nothing off Linux.
#
# Its two parts, in this order, since the link check links with the hardening;
# each names at its top what it reads and sets.
#   linux/hardening.cmake    sets bitrell_hardening_compile_options,
#                            bitrell_hardening_link_options, bitrell_fortify_level
#   linux/link_choice.cmake  reads them; sets bitrell_link_options, bitrell_static_pie

string(TOUPPER "${CMAKE_BUILD_TYPE}" bitrell_build_type)
set(bitrell_builder_flags "${CMAKE_CXX_FLAGS} ${CMAKE_CXX_FLAGS_${bitrell_build_type}} \
${CMAKE_EXE_LINKER_FLAGS} ${CMAKE_EXE_LINKER_FLAGS_${bitrell_build_type}}")
if(BITRELL_SANITIZE OR BITRELL_SANITIZE_THREAD OR bitrell_builder_flags MATCHES "(^|[ \t])-fsanitize=")
  set(BITRELL_SANITIZED ON)
else()
  set(BITRELL_SANITIZED OFF)
endif()

include(${CMAKE_CURRENT_LIST_DIR}/linux/hardening.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/linux/link_choice.cmake)

function(bitrell_linux_binary tool)
  if(NOT CMAKE_SYSTEM_NAME STREQUAL "Linux")
    return()
  endif()
  bitrell_harden(${tool} ${ARGN})
  target_link_options(${tool} PRIVATE ${bitrell_link_options})
  if(bitrell_static_pie)
    set_target_properties(${tool} ${ARGN} PROPERTIES POSITION_INDEPENDENT_CODE ON)
  endif()
  if(CMAKE_OBJCOPY)
    # The compilers' and linker's version strings are of no use in a shipped tool.
    add_custom_command(TARGET ${tool} POST_BUILD
                       COMMAND ${CMAKE_OBJCOPY} --remove-section=.comment $<TARGET_FILE:${tool}>
                       VERBATIM)
  endif()
endfunction()
