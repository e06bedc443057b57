# The project's aarch64 toolchain with an "emulator" that runs nothing: the
# configure-time trial of the static link then fails, as it would wherever the
# static tool could not run, and the build must fall back to a dynamic link.
include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/aarch64-linux-gnu.cmake)
set(CMAKE_CROSSCOMPILING_EMULATOR /bin/false)
