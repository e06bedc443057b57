# Run by the dist target (cmake/dist.cmake) in script mode, with source_dir,
# work_dir and dist_dir set: one Release build and one cpack run per platform,
# then the packages and their SHA256SUMS in dist_dir.

# name, then the toolchain file ("native": this machine's own x86-64)
set(platforms "linux-x86_64:native" "linux-aarch64:cmake/aarch64-linux-gnu.cmake"
    "win64:cmake/mingw-w64-x86_64.cmake")

function(run)
  execute_process(COMMAND ${ARGN} COMMAND_ECHO STDOUT RESULT_VARIABLE status)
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
  run(${CMAKE_CPACK_COMMAND} --config ${build}/CPackConfig.cmake -B ${build}/packages)
  file(GLOB packages ${build}/packages/*.deb ${build}/packages/*.rpm ${build}/packages/*.tar.gz
       ${build}/packages/*.zip)
  file(COPY ${packages} DESTINATION ${dist_dir})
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
