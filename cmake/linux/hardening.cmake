# bitrell_harden(target...): on Linux, the protections that Debian and Fedora
# build every package with, each only where the compiler or linker takes it:
#   -fstack-protector-strong   a canary in every function with an array or an
#                              address-taken local
#   -fstack-clash-protection   stack growth probed page by page
#   -D_FORTIFY_SOURCE=3 (or 2) checked copies where the object size is known;
#                              only in optimised builds, which it needs
#   -z relro -z now            relocations, the GOT and .got.plt read-only after
#                              start-up
# Not for a sanitizer build (BITRELL_SANITIZED), whose runtime wants none of them.
#
# -fcf-protection is left out: it takes no effect in the static tool, because
# the static C library's objects (Debian 12's) carry no IBT/SHSTK marks, and the
# linker then drops the property from the whole executable.
#
# Reads:   BITRELL_SANITIZED and bitrell_builder_flags (cmake/linux_binary.cmake,
#          which includes this), CMAKE_SYSTEM_NAME.
# Sets:    bitrell_hardening_compile_options, bitrell_hardening_link_options and
#          bitrell_fortify_level (unset where the builder's flags already choose a
#          _FORTIFY_SOURCE), so that the link check can use them too;
#          BITRELL_HAVE_RELRO_NOW, whether the linker takes -z relro -z now.
# Defines: bitrell_harden(target...).
include(CheckCXXCompilerFlag)
include(CheckCXXSourceCompiles)
include(CheckLinkerFlag)

set(bitrell_hardening_compile_options "")
set(bitrell_hardening_link_options "")
unset(bitrell_fortify_level)
if(CMAKE_SYSTEM_NAME STREQUAL "Linux" AND NOT BITRELL_SANITIZED)
  check_cxx_compiler_flag(-fstack-protector-strong BITRELL_HAVE_STACK_PROTECTOR)
  if(BITRELL_HAVE_STACK_PROTECTOR)
    list(APPEND bitrell_hardening_compile_options -fstack-protector-strong)
  endif()
  check_cxx_compiler_flag(-fstack-clash-protection BITRELL_HAVE_STACK_CLASH_PROTECTION)
  if(BITRELL_HAVE_STACK_CLASH_PROTECTION)
    list(APPEND bitrell_hardening_compile_options -fstack-clash-protection)
  endif()

  # A level the builder chose (Debian's CPPFLAGS, say) stands. Otherwise 3 where
  # the compiler and the C library both know it (GCC 12 or Clang 9 with glibc 2.34
  # or later), else 2. -U first: some compilers define a level of their own.
  if(NOT bitrell_builder_flags MATCHES "_FORTIFY_SOURCE")
    set(CMAKE_REQUIRED_FLAGS "-O2 -U_FORTIFY_SOURCE -D_FORTIFY_SOURCE=3")
    check_cxx_source_compiles([[
#include <cstring>
#if !defined(__USE_FORTIFY_LEVEL) || __USE_FORTIFY_LEVEL < 3
#error "no _FORTIFY_SOURCE level 3 here"
#endif
int main() { return 0; }]] BITRELL_HAVE_FORTIFY_3)
    set(CMAKE_REQUIRED_FLAGS "-O2 -U_FORTIFY_SOURCE -D_FORTIFY_SOURCE=2")
    check_cxx_source_compiles("#include <cstring>\nint main() { return 0; }"
                              BITRELL_HAVE_FORTIFY_2)
    unset(CMAKE_REQUIRED_FLAGS)
    if(BITRELL_HAVE_FORTIFY_3)
      set(bitrell_fortify_level 3)
    elseif(BITRELL_HAVE_FORTIFY_2)
      set(bitrell_fortify_level 2)
    endif()
  endif()

  check_linker_flag(CXX LINKER:-z,relro,-z,now BITRELL_HAVE_RELRO_NOW)
  if(BITRELL_HAVE_RELRO_NOW)
    list(APPEND bitrell_hardening_link_options LINKER:-z,relro,-z,now)
  endif()
endif()

function(bitrell_harden)
  foreach(target IN LISTS ARGN)
    target_compile_options(${target} PRIVATE ${bitrell_hardening_compile_options})
    if(DEFINED bitrell_fortify_level)
      target_compile_options(${target} PRIVATE "$<$<NOT:$<CONFIG:Debug>>:-U_FORTIFY_SOURCE>"
                             "$<$<NOT:$<CONFIG:Debug>>:-D_FORTIFY_SOURCE=${bitrell_fortify_level}>")
    endif()
    target_link_options(${target} PRIVATE ${bitrell_hardening_link_options})
  endforeach()
endfunction()
