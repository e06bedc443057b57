# Cross-build for 64-bit Arm (Debian: g++-aarch64-linux-gnu); tests under qemu-aarch64.
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(bitrell_triple aarch64-linux-gnu)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
