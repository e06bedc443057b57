# The release files: `cmake --workflow --preset dist` configures the project with
# BITRELL_DIST, whose one target, dist, runs this same file in script mode: one
# Release build and one cpack run per platform, each in a build of its own, then
# the packages and their SHA256SUMS in BITRELL_DIST_DIR.
#
# Reads (project mode): PROJECT_SOURCE_DIR, PROJECT_BINARY_DIR.
# Sets:   BITRELL_DIST_DIR (cache), the target dist.
# Reads (script mode, from the target): source_dir, work_dir, dist_dir.

if(NOT CMAKE_SCRIPT_MODE_FILE)
  set(BITRELL_DIST_DIR ${PROJECT_SOURCE_DIR}/build/dist
      CACHE PATH "Where the dist target leaves the packages")
  add_custom_target(dist ALL
                    COMMAND ${CMAKE_COMMAND} -D source_dir=${PROJECT_SOURCE_DIR}
                            -D work_dir=${PROJECT_BINARY_DIR}/platforms -D dist_dir=${BITRELL_DIST_DIR}
                            -P ${CMAKE_CURRENT_LIST_FILE}
                    USES_TERMINAL VERBATIM)
  return()
endif()
cmake_minimum_required(VERSION 3.25) # in script mode, the policies of the project

# name, then the toolchain file ("native": this machine's own x86-64)
set(platforms "linux-x86_64:native" "linux-aarch64:cmake/aarch64-linux-gnu.cmake"
    "win64:cmake/mingw-w64-x86_64.cmake")

# The same source gives the same files, byte for byte, whoever builds it, where
# and when. Every time stamp in them (archive members, gzip headers, zip entries,
# the Windows exe's header, rpm's build time and file times) is
# SOURCE_DATE_EPOCH: the builder's own if set, else the time of the last commit,
# else (a source tree without git) the fixed date below, which is documented in
# BUILDING.md. The time zone (zip stores local times), the locale and the file
# mode mask (directory modes in every archive) are fixed too.
set(no_git_date 1797292800) # 2026-12-15 00:00:00 UTC, the date of the first release
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
  execute_process(COMMAND git -C ${source_dir} log -1 --format=%ct OUTPUT_VARIABLE commit_date
                  OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE status ERROR_QUIET)
  if(status EQUAL 0 AND commit_date MATCHES "^[0-9]+$")
    set(ENV{SOURCE_DATE_EPOCH} ${commit_date})
  else()
    set(ENV{SOURCE_DATE_EPOCH} ${no_git_date})
  endif()
endif()
message(STATUS "SOURCE_DATE_EPOCH=$ENV{SOURCE_DATE_EPOCH}")
set(ENV{TZ} UTC)
set(ENV{LC_ALL} C)

function(run)
  execute_process(COMMAND sh -c "umask 022 && exec \"$@\"" sh ${ARGN} COMMAND_ECHO STDOUT
                  RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "failed (${status}): ${ARGN}")
  endif()
endfunction()

file(REMOVE_RECURSE ${dist_dir})
file(MAKE_DIRECTORY ${dist_dir})
foreach(platform IN LISTS platforms)
  string(REPLACE ":" ";" platform "${platform}")
  list(GET platform 0 name)
  list(GET platform 1 toolchain)
  set(build ${work_dir}/${name})
  set(configure -S ${source_dir} -B ${build} -D CMAKE_BUILD_TYPE=Release)
  if(NOT toolchain STREQUAL "native")
    list(APPEND configure -D CMAKE_TOOLCHAIN_FILE=${source_dir}/${toolchain})
  endif()
  run(${CMAKE_COMMAND} ${configure})
  run(${CMAKE_COMMAND} --build ${build} --parallel)
  file(REMOVE_RECURSE ${build}/packages)
  # rpmbuild cannot work under a path that holds a space: there, the .rpm is made
  # in a scratch folder of its own, and every other package where it always is.
  include(${build}/CPackConfig.cmake)
  set(generators ${CPACK_GENERATOR})
  set(rpm_dir ${build}/packages)
  if("RPM" IN_LIST generators AND build MATCHES " ")
    list(REMOVE_ITEM generators RPM)
    execute_process(COMMAND mktemp -d OUTPUT_VARIABLE rpm_dir OUTPUT_STRIP_TRAILING_WHITESPACE
                    RESULT_VARIABLE status)
    if(NOT status EQUAL 0 OR rpm_dir MATCHES " ")
      message(FATAL_ERROR "no scratch folder without a space in its path for rpmbuild: set TMPDIR")
    endif()
    run(${CMAKE_CPACK_COMMAND} --config ${build}/CPackConfig.cmake -G RPM -B ${rpm_dir})
  endif()
  foreach(generator IN LISTS generators)
    run(${CMAKE_CPACK_COMMAND} --config ${build}/CPackConfig.cmake -G ${generator}
        -B ${build}/packages)
  endforeach()
  file(GLOB packages ${build}/packages/*.deb ${build}/packages/*.tar.gz ${build}/packages/*.zip
       ${rpm_dir}/*.rpm)
  file(COPY ${packages} DESTINATION ${dist_dir})
  if(NOT rpm_dir STREQUAL "${build}/packages")
    file(REMOVE_RECURSE ${rpm_dir})
  endif()
endforeach()

# Checkable with `sha256sum -c SHA256SUMS` in dist_dir.
file(GLOB packages RELATIVE ${dist_dir} ${dist_dir}/*)
list(SORT packages)
set(sums "")
foreach(package IN LISTS packages)
  file(SHA256 ${dist_dir}/${package} hash)
  string(APPEND sums "${hash}  ${package}\n")
endforeach()
file(WRITE ${dist_dir}/SHA256SUMS "${sums}")
message(STATUS "Packages and SHA256SUMS in ${dist_dir}")
