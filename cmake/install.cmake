# What `cmake --install` and the packages hold: the tool, the batch command, the
# guides (docs/) and, on Linux and other Unix systems, the manual pages and the
# cluster scripts; each archive adds a short readme, and each kind of package
# the licence in the place it keeps it. The README's list of installed files is
# what install_test.py and release_files_test.py hold them to.
#
# Reads:   the targets bitrell and bitrell_frames; PROJECT_VERSION (the manual
#          pages, the changelog and the archives' readmes carry it, configured
#          from their .in files).
# Sets:    install rules by component, which cmake/cpack.cmake picks per package:
#   tool      (every package, and a plain install) bin/Bitrell.exe,
#             bin/bitrell-frames and the guides, in share/doc/bitrell/ (doc/ on
#             Windows); on Unix also their manual pages, the lowercase command
#             bitrell with its page, share/bitrell/convert-frames.sbatch and
#             convert-clip.sbatch (Slurm) and share/bitrell/convert-on-host (GNU
#             parallel, without shared storage)
#   debian    (.deb) share/doc/bitrell/copyright and changelog.gz, and lintian's
#             overrides
#   rpm       (.rpm) share/licenses/bitrell/LICENSE
#   archive   (.tar.gz, .zip) a short readme and LICENSE beside bin/
# Only the tool component is part of a plain `cmake --install`: the others are
# EXCLUDE_FROM_ALL, and cpack asks for them by name.
include(GNUInstallDirs)
install(TARGETS bitrell bitrell_frames RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tool)

# The guides, with the pages and the chart they link, in the folder every
# package's policy keeps documentation in. Uncompressed, so that their links to
# each other hold.
if(WIN32)
  set(doc_dir doc)
else()
  set(doc_dir ${CMAKE_INSTALL_DATAROOTDIR}/doc/bitrell)
endif()
install(FILES docs/guide.md docs/cluster.md docs/scaling.md docs/benchmarks.md docs/sweep.svg
        DESTINATION ${doc_dir} COMPONENT tool)

if(WIN32)
  configure_file(packaging/README-windows.txt.in README.txt @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/README.txt DESTINATION . COMPONENT archive EXCLUDE_FROM_ALL)
  install(FILES LICENSE DESTINATION . RENAME LICENSE.txt COMPONENT archive EXCLUDE_FROM_ALL)
  return()
endif()

# Manual pages and changelogs are installed compressed, as Debian's policy asks.
configure_file(man/Bitrell.exe.1.in Bitrell.exe.1 @ONLY)
configure_file(man/bitrell-frames.1.in bitrell-frames.1 @ONLY)
configure_file(packaging/changelog.in changelog @ONLY)
set(compressed "")
foreach(file Bitrell.exe.1 bitrell-frames.1 changelog)
  add_custom_command(OUTPUT ${PROJECT_BINARY_DIR}/${file}.gz
                     COMMAND gzip -9 -n -c ${PROJECT_BINARY_DIR}/${file} > ${PROJECT_BINARY_DIR}/${file}.gz
                     DEPENDS ${PROJECT_BINARY_DIR}/${file} VERBATIM)
  list(APPEND compressed ${PROJECT_BINARY_DIR}/${file}.gz)
endforeach()
set(changelog ${PROJECT_BINARY_DIR}/changelog.gz)
add_custom_target(bitrell_docs ALL DEPENDS ${compressed})
install(FILES ${PROJECT_BINARY_DIR}/Bitrell.exe.1.gz ${PROJECT_BINARY_DIR}/bitrell-frames.1.gz
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT tool)

# Commands on Linux and other Unix systems are lowercase: `bitrell` is the tool
# by another name, and `man bitrell` its page. Relative links, installed as links.
file(MAKE_DIRECTORY ${PROJECT_BINARY_DIR}/links/bin ${PROJECT_BINARY_DIR}/links/man1)
file(CREATE_LINK Bitrell.exe ${PROJECT_BINARY_DIR}/links/bin/bitrell SYMBOLIC)
file(CREATE_LINK Bitrell.exe.1.gz ${PROJECT_BINARY_DIR}/links/man1/bitrell.1.gz SYMBOLIC)
install(FILES ${PROJECT_BINARY_DIR}/links/bin/bitrell DESTINATION ${CMAKE_INSTALL_BINDIR}
        COMPONENT tool)
install(FILES ${PROJECT_BINARY_DIR}/links/man1/bitrell.1.gz
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT tool)
# The cluster scripts: the Slurm job-array scripts (frames, and a clip's ranges), and the job of GNU parallel
# without shared storage; as scripts they are executable, as packaging checks expect.
install(PROGRAMS cluster/convert-frames.sbatch cluster/convert-clip.sbatch cluster/convert-on-host
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bitrell COMPONENT tool)

# Debian's machine-readable copyright file, with the licences' texts from
# LICENSE: the tool's, then (after its "---") xxHash's, whose header is compiled in.
file(STRINGS LICENSE license_lines)
list(FIND license_lines "---" separator)
list(FIND license_lines "Permission is hereby granted, free of charge, to any person obtaining a copy"
     first)
list(FIND license_lines "Redistribution and use in source and binary forms, with or without"
     xxhash_first)
math(EXPR own_length "${separator} - ${first} - 1") # the blank line before it left out
function(debian_text variable start length)
  list(SUBLIST license_lines ${start} ${length} lines)
  set(text "")
  foreach(line IN LISTS lines)
    if(line STREQUAL "")
      string(APPEND text " .\n")
    else()
      string(APPEND text " ${line}\n")
    endif()
  endforeach()
  string(STRIP "${text}" text)
  set(${variable} " ${text}" PARENT_SCOPE)
endfunction()
debian_text(debian_license_text ${first} ${own_length})
debian_text(debian_xxhash_license_text ${xxhash_first} -1)
configure_file(packaging/copyright.in copyright @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/copyright ${changelog} DESTINATION ${doc_dir}
        COMPONENT debian EXCLUDE_FROM_ALL)
# Debian's lintian takes a static PIE for a shared library; say why it is not one.
install(FILES packaging/lintian-overrides DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides
        RENAME bitrell COMPONENT debian EXCLUDE_FROM_ALL)
install(FILES LICENSE DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/licenses/bitrell COMPONENT rpm
        EXCLUDE_FROM_ALL)
configure_file(packaging/README-linux.md.in README.md @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/README.md LICENSE DESTINATION . COMPONENT archive
        EXCLUDE_FROM_ALL)
