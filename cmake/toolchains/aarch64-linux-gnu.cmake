# Cross build for the device's 64-bit ARM with Debian's cross compiler and the arm64
# development packages installed beside the native ones (multiarch: scripts/install-deps
# --aarch64). Programs built here run under qemu-user: CTest and gtest_discover_tests prefix
# them with the emulator.

set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)

set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)

# The arm64 libraries live in the multiarch folders of the machine's own /usr (and the cross
# C library under /usr/aarch64-linux-gnu). Libraries, headers and CMake packages are looked
# up only there, so a native x86-64 one is never linked; programs (pkg-config, python3, the
# shell) are the machine's own.
set(CMAKE_FIND_ROOT_PATH /usr/aarch64-linux-gnu /)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config reads the arm64 .pc files and never the native ones. PKG_CONFIG_PATH stays the
# caller's, to add a device's platform libraries.
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/aarch64-linux-gnu/pkgconfig:/usr/share/pkgconfig)

# The emulator needs no -L: the arm64 loader and C library that the development packages
# bring (libc6:arm64) sit at the paths an arm64 program asks for, and are the ones those
# packages were built against.
find_program(CAMERA_QEMU_AARCH64 NAMES qemu-aarch64 qemu-aarch64-static)
if(CAMERA_QEMU_AARCH64)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${CAMERA_QEMU_AARCH64})
endif()
