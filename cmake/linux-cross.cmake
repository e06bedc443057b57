# Shared by the Linux cross toolchain files, which set CMAKE_SYSTEM_PROCESSOR and
# bitrell_triple first: Debian's g++-<triple> cross compiler, and qemu-user to run
# what it builds. The tool is static as on every Linux build, and so are the unit
# tests of a cross build, so that qemu-user needs no target root file system.
set(CMAKE_SYSTEM_NAME Linux)

set(CMAKE_C_COMPILER ${bitrell_triple}-gcc)
set(CMAKE_CXX_COMPILER ${bitrell_triple}-g++)

set(CMAKE_FIND_ROOT_PATH /usr/${bitrell_triple})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_CROSSCOMPILING_EMULATOR qemu-${CMAKE_SYSTEM_PROCESSOR})
