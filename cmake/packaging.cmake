# What `cmake --install` and the packages hold: the tool and its manual page
# (Linux and other Unix systems), or the tool and a short readme (Windows zip),
# with the licence in the place each kind of package keeps it.
#
# Components sort the files by the packages that take them; the CPack project
# file (packaging/cpack-project.cmake.in) picks them for each generator:
#   tool      bin/Bitrell.exe and, on Unix, the manual page,    every package,
#             the lowercase command bitrell with its page and   and a plain install
#             share/bitrell/convert-frames.sbatch (Slurm)
#   debian    share/doc/bitrell/copyright and changelog.gz      .deb
#   rpm       share/licenses/bitrell/LICENSE                    .rpm
#   archive   README and LICENSE beside bin/                    .tar.gz, .zip
# Only the tool component is part of a plain `cmake --install`: the others are
# EXCLUDE_FROM_ALL, and cpack asks for them by name.
include(GNUInstallDirs)
install(TARGETS bitrell RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tool)

set(BITRELL_MAINTAINER "Bitrell developers <bitrell@example.org>"
    CACHE STRING "The packages' maintainer, as \"Name <address>\"")

if(WIN32)
  install(FILES packaging/README-windows.txt DESTINATION . RENAME README.txt COMPONENT archive
          EXCLUDE_FROM_ALL)
  install(FILES LICENSE DESTINATION . RENAME LICENSE.txt COMPONENT archive EXCLUDE_FROM_ALL)
  set(CPACK_GENERATOR ZIP)
else()
  # Manual pages and changelogs are installed compressed, as Debian's policy asks.
  set(man_page ${PROJECT_BINARY_DIR}/Bitrell.exe.1.gz)
  set(changelog ${PROJECT_BINARY_DIR}/changelog.gz)
  add_custom_command(OUTPUT ${man_page}
                     COMMAND gzip -9 -n -c ${PROJECT_SOURCE_DIR}/man/Bitrell.exe.1 > ${man_page}
                     DEPENDS man/Bitrell.exe.1 VERBATIM)
  add_custom_command(OUTPUT ${changelog}
                     COMMAND gzip -9 -n -c ${PROJECT_SOURCE_DIR}/packaging/changelog > ${changelog}
                     DEPENDS packaging/changelog VERBATIM)
  add_custom_target(bitrell_docs ALL DEPENDS ${man_page} ${changelog})
  install(FILES ${man_page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT tool)
  # Commands on Linux and other Unix systems are lowercase: `bitrell` is the tool
  # by another name, and `man bitrell` its page. Relative links, installed as links.
  file(MAKE_DIRECTORY ${PROJECT_BINARY_DIR}/links/bin ${PROJECT_BINARY_DIR}/links/man1)
  file(CREATE_LINK Bitrell.exe ${PROJECT_BINARY_DIR}/links/bin/bitrell SYMBOLIC)
  file(CREATE_LINK Bitrell.exe.1.gz ${PROJECT_BINARY_DIR}/links/man1/bitrell.1.gz SYMBOLIC)
  install(FILES ${PROJECT_BINARY_DIR}/links/bin/bitrell DESTINATION ${CMAKE_INSTALL_BINDIR}
          COMPONENT tool)
  install(FILES ${PROJECT_BINARY_DIR}/links/man1/bitrell.1.gz
          DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT tool)
  # The Slurm job-array script for converting many frames on a cluster: sbatch
  # reads it, and as a script it is executable, as packaging checks expect.
  install(PROGRAMS cluster/convert-frames.sbatch DESTINATION ${CMAKE_INSTALL_DATADIR}/bitrell
          COMPONENT tool)

  # Debian's machine-readable copyright file, with the licence's text from LICENSE.
  file(STRINGS LICENSE license_lines)
  list(FIND license_lines "Permission is hereby granted, free of charge, to any person obtaining a copy"
       first)
  list(SUBLIST license_lines ${first} -1 license_lines)
  set(debian_license_text "")
  foreach(line IN LISTS license_lines)
    if(line STREQUAL "")
      string(APPEND debian_license_text " .\n")
    else()
      string(APPEND debian_license_text " ${line}\n")
    endif()
  endforeach()
  string(STRIP "${debian_license_text}" debian_license_text)
  set(debian_license_text " ${debian_license_text}")
  configure_file(packaging/copyright.in copyright @ONLY)
  set(doc_dir ${CMAKE_INSTALL_DATAROOTDIR}/doc/bitrell)
  install(FILES ${PROJECT_BINARY_DIR}/copyright ${changelog} DESTINATION ${doc_dir}
          COMPONENT debian EXCLUDE_FROM_ALL)
  # Debian's lintian takes a static PIE for a shared library; say why it is not one.
  install(FILES packaging/lintian-overrides DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides
          RENAME bitrell COMPONENT debian EXCLUDE_FROM_ALL)
  install(FILES LICENSE DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/licenses/bitrell COMPONENT rpm
          EXCLUDE_FROM_ALL)
  install(FILES README.md LICENSE DESTINATION . COMPONENT archive EXCLUDE_FROM_ALL)
  set(CPACK_GENERATOR DEB RPM TGZ)
endif()

set(CPACK_PACKAGE_NAME bitrell)
set(CPACK_PACKAGE_VENDOR "The Bitrell developers")
set(CPACK_PACKAGE_CONTACT "${BITRELL_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "repack raw 16-bit components into 10-bit fields")
set(CPACK_PACKAGE_DESCRIPTION [[
Bitrell.exe converts a raw, headerless file of unsigned 16-bit components,
in groups of four, into 32-bit words holding the top 10 bits of the first
three. It works in 1 MiB chunks at close to the speed of the disk, refuses
to write over its input and reports every failure.]])
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_STRIP_FILES ON)
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_BINARY_DIR}/cpack-project.cmake)
configure_file(packaging/cpack-project.cmake.in cpack-project.cmake @ONLY)
if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
  set(CPACK_PACKAGE_FILE_NAME bitrell-${PROJECT_VERSION}-linux-${CMAKE_SYSTEM_PROCESSOR})
endif()

# Debian names the architectures its own way.
set(debian_architectures x86_64 amd64 aarch64 arm64 s390x s390x)
list(FIND debian_architectures "${CMAKE_SYSTEM_PROCESSOR}" index)
if(index GREATER_EQUAL 0)
  math(EXPR index "${index} + 1")
  list(GET debian_architectures ${index} CPACK_DEBIAN_PACKAGE_ARCHITECTURE)
endif()
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${BITRELL_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION}")

set(CPACK_RPM_FILE_NAME RPM-DEFAULT)
set(CPACK_RPM_PACKAGE_RELEASE 1)
set(CPACK_RPM_PACKAGE_SUMMARY "Repack raw 16-bit components into 10-bit fields")
set(CPACK_RPM_PACKAGE_LICENSE MIT)
set(CPACK_RPM_PACKAGE_GROUP "Applications/Multimedia")
set(CPACK_RPM_PACKAGE_ARCHITECTURE ${CMAKE_SYSTEM_PROCESSOR})
set(CPACK_RPM_PACKAGE_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION}")
# The system's packages own these folders.
set(CPACK_RPM_EXCLUDE_FROM_AUTO_FILELIST_ADDITION /usr/share/licenses /usr/share/man
    /usr/share/man/man1)
# rpmbuild strips with the target's strip (a cross build's own), and adds no
# build-id links, which a static tool has no use for. Its build time and file
# times are SOURCE_DATE_EPOCH, where that is set (the dist target sets it), and
# its build host is no particular machine, so that the package rebuilds bit for
# bit. The packager is the maintainer.
string(JOIN "\n" CPACK_RPM_SPEC_MORE_DEFINE
       "%define __strip ${CMAKE_STRIP}"
       "%define _build_id_links none"
       "%define use_source_date_epoch_as_buildtime 1"
       "%define clamp_mtime_to_source_date_epoch 1"
       "%define _buildhost reproducible"
       "%define packager ${BITRELL_MAINTAINER}")
include(CPack)
