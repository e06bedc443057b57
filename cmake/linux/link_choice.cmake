# How the tool is linked on Linux. Static by default (BITRELL_STATIC): it then
# needs no shared library, runs on any distribution of its architecture, and
# starts without the dynamic loader's work. The builder's own flags decide first,
# so that no build makes a tool that cannot run:
#   - sanitizer flags anywhere (BITRELL_SANITIZED): a dynamic link, since the
#     sanitizer runtimes need their shared libraries;
#   - the builder's own -static (a cross toolchain for qemu-user, say): honoured
#     as a plain static link, with no -static-pie beside it, which would crash;
#   - otherwise a static PIE where the toolchain can make one, so that the
#     tool's addresses are still randomised, else plain -static; a small program
#     linked with exactly those options must then run (under the cross build's
#     emulator, where there is one), or the link falls back to a dynamic one.
# Reads:   BITRELL_SANITIZED and bitrell_builder_flags (cmake/linux_binary.cmake,
#          which includes this), the hardening's options (linux/hardening.cmake,
#          included before this), CMAKE_CROSSCOMPILING_EMULATOR.
# Sets:    BITRELL_STATIC (option), bitrell_link_options for the tool and
#          bitrell_static_pie, and says at configure time which link it chose and why.
option(BITRELL_STATIC "Link the tool statically (Linux)" ON)

set(bitrell_link_options "")
set(bitrell_static_pie OFF)
if(NOT CMAKE_SYSTEM_NAME STREQUAL "Linux")
  return()
endif()

if(NOT BITRELL_STATIC)
  message(STATUS "Bitrell.exe: linked dynamically (BITRELL_STATIC is OFF)")
  return()
elseif(BITRELL_SANITIZED)
  message(STATUS "Bitrell.exe: linked dynamically, as sanitizer flags are in use")
  return()
endif()

# What a run costs before its first read: dropping the unused parts of the static
# libraries and packing the relocations that a PIE applies to itself at start-up
# made a small conversion about 5 % faster (bench/run.py, 64 KiB).
set(static_extras LINKER:--gc-sections)

if(bitrell_builder_flags MATCHES "(^|[ \t])-static([ \t]|$)")
  message(STATUS "Bitrell.exe: linked statically, by the builder's own -static (not a PIE)")
  set(bitrell_link_options ${static_extras})
  return()
endif()

include(CheckLinkerFlag)
include(CheckCXXSourceCompiles)
check_linker_flag(CXX -static-pie BITRELL_HAVE_STATIC_PIE)
if(BITRELL_HAVE_STATIC_PIE)
  set(static_flag -static-pie)
else()
  set(static_flag -static) # s390x's C library has no static PIE start files
endif()
# Some linkers (binutils 2.40 for aarch64 and s390x) take the option and only
# warn that they ignore it.
set(CMAKE_REQUIRED_LINK_OPTIONS ${static_flag} LINKER:-z,pack-relative-relocs)
check_cxx_source_compiles("int main() { return 0; }" BITRELL_HAVE_RELR FAIL_REGEX "ignored")
unset(CMAKE_REQUIRED_LINK_OPTIONS)
if(BITRELL_HAVE_RELR)
  list(APPEND static_extras LINKER:-z,pack-relative-relocs)
endif()

# The trial: the tool's compile and link options, the builder's flags (which
# try_run adds itself), a little of the C++ library, and a run.
set(trial_dir ${PROJECT_BINARY_DIR}/link-check)
file(WRITE ${trial_dir}/main.cpp [[
#include <iostream>
#include <string>
int main(int argc, char**) {
  std::string text(static_cast<std::size_t>(argc) + 40, 'x');
  std::cout << text.size() << '\n';
  return text.size() == 41 ? 0 : 1;
}
]])
set(trial_compile ${bitrell_hardening_compile_options})
if(DEFINED bitrell_fortify_level)
  list(APPEND trial_compile -O2 -U_FORTIFY_SOURCE -D_FORTIFY_SOURCE=${bitrell_fortify_level})
endif()
if(BITRELL_HAVE_STATIC_PIE)
  list(APPEND trial_compile -fPIE)
endif()
set(trial_link ${static_flag} ${static_extras} ${bitrell_hardening_link_options})
if(CMAKE_CROSSCOMPILING AND "${CMAKE_CROSSCOMPILING_EMULATOR}" STREQUAL "")
  # Nothing here can run it: linking must do.
  try_compile(trial_linked ${trial_dir}/build ${trial_dir}/main.cpp
              COMPILE_DEFINITIONS ${trial_compile} LINK_OPTIONS ${trial_link}
              OUTPUT_VARIABLE trial_output)
  set(trial_ran ${trial_linked})
else()
  try_run(trial_status trial_linked ${trial_dir}/build ${trial_dir}/main.cpp
          COMPILE_DEFINITIONS ${trial_compile} LINK_OPTIONS ${trial_link}
          COMPILE_OUTPUT_VARIABLE trial_output RUN_OUTPUT_VARIABLE trial_run_output)
  if(trial_linked AND trial_status STREQUAL "0")
    set(trial_ran ON)
  else()
    set(trial_ran OFF)
  endif()
endif()

if(trial_ran)
  set(bitrell_link_options ${static_flag} ${static_extras})
  set(bitrell_static_pie ${BITRELL_HAVE_STATIC_PIE})
  if(BITRELL_HAVE_STATIC_PIE)
    message(STATUS "Bitrell.exe: linked statically, as a static PIE")
  else()
    message(STATUS "Bitrell.exe: linked statically (no static PIE with this toolchain)")
  endif()
else()
  if(trial_linked)
    set(why "did not run (status ${trial_status})")
  else()
    set(why "did not link:\n${trial_output}")
  endif()
  message(WARNING "Bitrell.exe: linked dynamically: a program linked with "
                  "\"${trial_link}\" ${why}")
endif()
