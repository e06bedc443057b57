# Cross-build for s390x, a big-endian host (Debian: g++-s390x-linux-gnu); tests
# under qemu-s390x.
set(CMAKE_SYSTEM_PROCESSOR s390x)
set(bitrell_triple s390x-linux-gnu)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
