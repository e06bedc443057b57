# A builder's own cross toolchain, as many write one for testing under qemu-user:
# the project's aarch64 toolchain, and -static on every link.
include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/aarch64-linux-gnu.cmake)
set(CMAKE_EXE_LINKER_FLAGS_INIT -static)
