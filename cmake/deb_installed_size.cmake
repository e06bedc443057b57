# Run by cpack after it made the packages (CPACK_POST_BUILD_SCRIPTS, set in
# cmake/cpack.cmake), with CPACK_PACKAGE_FILES set: corrects the Installed-Size
# of each .deb. cpack counts a symbolic link as the file it points to, so the
# link bitrell -> Bitrell.exe doubled the figure. Debian counts as
# dpkg-gencontrol does: each file's size rounded up to a KiB, and a KiB for
# each link. The package is unpacked and packed again with dpkg-deb, which
# keeps the files, their modes and their times, and takes its own time stamps
# from SOURCE_DATE_EPOCH, so the result still rebuilds bit for bit.

foreach(package IN LISTS CPACK_PACKAGE_FILES)
  if(NOT package MATCHES "\\.deb$")
    continue()
  endif()
  set(tree ${package}.tree)
  file(REMOVE_RECURSE ${tree})
  execute_process(COMMAND dpkg-deb --raw-extract ${package} ${tree} RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "dpkg-deb could not unpack ${package}")
  endif()
  set(kib 0)
  file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE ${tree} ${tree}/*)
  foreach(file IN LISTS files)
    if(file MATCHES "^DEBIAN/")
      continue()
    elseif(IS_SYMLINK ${tree}/${file})
      math(EXPR kib "${kib} + 1")
    else()
      file(SIZE ${tree}/${file} bytes)
      math(EXPR kib "${kib} + (${bytes} + 1023) / 1024")
    endif()
  endforeach()
  file(READ ${tree}/DEBIAN/control control)
  string(REGEX REPLACE "\nInstalled-Size: [0-9]+\n" "\nInstalled-Size: ${kib}\n" control "${control}")
  file(WRITE ${tree}/DEBIAN/control "${control}")
  execute_process(COMMAND dpkg-deb --root-owner-group -Zxz --build ${tree} ${package}
                  OUTPUT_QUIET RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "dpkg-deb could not pack ${package}")
  endif()
  file(REMOVE_RECURSE ${tree})
  message(STATUS "${package}: Installed-Size ${kib} KiB")
endforeach()
