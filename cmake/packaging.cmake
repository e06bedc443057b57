# What `cmake --install` and the packages hold: the tool and its manual page
# (Linux and other Unix systems), or the tool and a short readme (Windows zip).
include(GNUInstallDirs)
install(TARGETS bitrell RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

if(WIN32)
  install(FILES packaging/README-windows.txt DESTINATION . RENAME README.txt)
  set(CPACK_GENERATOR ZIP)
else()
  # Manual pages are installed compressed, as Debian's policy asks.
  set(man_page ${PROJECT_BINARY_DIR}/Bitrell.exe.1.gz)
  add_custom_command(OUTPUT ${man_page}
                     COMMAND gzip -9 -n -c ${PROJECT_SOURCE_DIR}/man/Bitrell.exe.1 > ${man_page}
                     DEPENDS man/Bitrell.exe.1 VERBATIM)
  add_custom_target(bitrell_man ALL DEPENDS ${man_page})
  install(FILES ${man_page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  set(CPACK_GENERATOR DEB)
endif()

set(BITRELL_MAINTAINER "Bitrell developers <bitrell@example.org>"
    CACHE STRING "The packages' maintainer, as \"Name <address>\"")

set(CPACK_PACKAGE_NAME bitrell)
set(CPACK_PACKAGE_VENDOR "Bitrell")
set(CPACK_PACKAGE_CONTACT "${BITRELL_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "repack raw 16-bit components into 10-bit fields")
set(CPACK_PACKAGE_DESCRIPTION [[
Bitrell.exe converts a raw, headerless file of unsigned 16-bit components,
in groups of four, into 32-bit words holding the top 10 bits of the first
three. It works in 1 MiB chunks at close to the speed of the disk, refuses
to write over its input and reports every failure.]])
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_CHECKSUM SHA256)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${BITRELL_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
include(CPack)
