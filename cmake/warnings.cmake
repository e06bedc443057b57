# Warnings for one target. Turn them into errors from the command line or a preset
# (CMAKE_COMPILE_WARNING_AS_ERROR), not here.
function(bitrell_warnings target)
  if(MSVC)
    target_compile_options(${target} PRIVATE /W4 /permissive-)
  else()
    target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wconversion
                                             -Wsign-conversion -Wshadow)
  endif()
endfunction()
