# The packages: .deb, .rpm and .tar.gz on Linux, .zip on Windows, each made of
# the components that cmake/install.cmake sorts the files into.
#
# Reads:   PROJECT_VERSION, CMAKE_SYSTEM_PROCESSOR, CMAKE_STRIP, the install rules.
# Runs:    cmake/deb_installed_size.cmake after cpack, on each .deb.
# Sets:    CPack's settings; BITRELL_MAINTAINER (cache), the packages' maintainer.
# The per-generator choice of components is packaging/cpack-project.cmake.in.

set(BITRELL_MAINTAINER "Bitrell developers <bitrell@example.org>"
    CACHE STRING "The packages' maintainer, as \"Name <address>\"")
if(WIN32)
  set(CPACK_GENERATOR ZIP)
else()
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
# cpack counts the link bitrell as a second copy of the tool: the .deb's
# Installed-Size is set right afterwards.
set(CPACK_POST_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/deb_installed_size.cmake)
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
