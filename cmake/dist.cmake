# The release: `cmake --workflow --preset dist` configures this project with
# BITRELL_DIST, whose one target builds the tool for each platform in a build of
# its own, packages each with cpack, and leaves the packages and SHA256SUMS in
# BITRELL_DIST_DIR.
set(BITRELL_DIST_DIR ${PROJECT_SOURCE_DIR}/build/dist
    CACHE PATH "Where the dist target leaves the packages")
add_custom_target(dist ALL
                  COMMAND ${CMAKE_COMMAND} -D source_dir=${PROJECT_SOURCE_DIR}
                          -D work_dir=${PROJECT_BINARY_DIR}/platforms -D dist_dir=${BITRELL_DIST_DIR}
                          -P ${PROJECT_SOURCE_DIR}/cmake/make_dist.cmake
                  USES_TERMINAL VERBATIM)
