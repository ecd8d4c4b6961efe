# Cross build for the device's 64-bit ARM with Debian's cross compiler against a system
# root: Debian's arm64 packages of the image's base root and the development packages,
# unpacked (scripts/image --arch arm64 sysroot, linked from build/sysroot/arm64: the
# aarch64 preset's CAMERA_SYSROOT). Programs built here run under qemu-user with the
# root's loader and libraries: CTest and gtest_discover_tests prefix them with the
# emulator.

set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)

set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)

# The test projects CMake builds to probe the compiler read this file again: they get the
# same root.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES CAMERA_SYSROOT)

if(NOT EXISTS "${CAMERA_SYSROOT}/usr/include/stdio.h")
  message(FATAL_ERROR "'${CAMERA_SYSROOT}' is no arm64 system root (CAMERA_SYSROOT): make it "
                      "with scripts/image --arch arm64 sysroot")
endif()
# The real folder: the compiler, the linker and the emulator see one path for each file.
file(REAL_PATH "${CAMERA_SYSROOT}" camera_sysroot)
set(CMAKE_SYSROOT "${camera_sysroot}")
# Libraries, headers and CMake packages are looked up in the root only, so a native x86-64
# one is never linked; programs (pkg-config, python3, the shell) are the machine's own.
set(CMAKE_FIND_ROOT_PATH "${camera_sysroot}")
# pkg-config reads the root's .pc files and never the native ones, and prefixes their paths
# with the root. PKG_CONFIG_PATH stays the caller's, to add a device's platform libraries.
set(ENV{PKG_CONFIG_SYSROOT_DIR} "${camera_sysroot}")
set(ENV{PKG_CONFIG_LIBDIR}
    "${camera_sysroot}/usr/lib/aarch64-linux-gnu/pkgconfig:${camera_sysroot}/usr/share/pkgconfig")
find_program(CAMERA_QEMU_AARCH64 NAMES qemu-aarch64 qemu-aarch64-static)
# GStreamer scans its plug-ins in a helper program that it starts, which the kernel cannot
# run without binfmt_misc: the emulated program scans them itself.
if(CAMERA_QEMU_AARCH64)
  set(CMAKE_CROSSCOMPILING_EMULATOR
      "${CAMERA_QEMU_AARCH64};-L;${camera_sysroot};-E;GST_REGISTRY_FORK=no")
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
