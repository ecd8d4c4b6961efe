# Flags every target of the project shares, carried by one interface target that each
# target links privately, so nothing leaks into consumers of the installed libraries.

set(CAMERA_SANITIZERS "" CACHE STRING
  "Semicolon-separated sanitizers to build with (for example address;undefined)")

add_library(camera_warnings INTERFACE)
target_compile_options(camera_warnings INTERFACE
  -Wall -Wextra -Wshadow -Wformat=2 -Wundef
  $<$<COMPILE_LANGUAGE:C>:-Wstrict-prototypes -Wmissing-prototypes>
  $<$<COMPILE_LANGUAGE:CXX>:-Wnon-virtual-dtor -Wold-style-cast>)
# The warnings and, in a sanitizer build, the sanitizers. Code that programs outside the
# build load (such as a plug-in of alsa-lib that amixer loads) links camera_warnings
# alone, since a sanitizer runtime cannot be loaded into a process after it started.
add_library(camera_defaults INTERFACE)
target_link_libraries(camera_defaults INTERFACE camera_warnings)

if(CAMERA_SANITIZERS)
  list(JOIN CAMERA_SANITIZERS "," _camera_sanitizer_list)
  target_compile_options(camera_defaults INTERFACE
    -fsanitize=${_camera_sanitizer_list} -fno-sanitize-recover=all -fno-omit-frame-pointer)
  target_link_options(camera_defaults INTERFACE -fsanitize=${_camera_sanitizer_list})
endif()

# What a test that configures the tree (or a program against it) again passes on so that
# the nested build is made for the same machine: a cross build's toolchain file and the
# system root it builds against.
set(CAMERA_TOOLCHAIN_ARGS)
if(CMAKE_TOOLCHAIN_FILE)
  set(CAMERA_TOOLCHAIN_ARGS -DCMAKE_TOOLCHAIN_FILE=${CMAKE_TOOLCHAIN_FILE})
endif()
if(CAMERA_SYSROOT)
  list(APPEND CAMERA_TOOLCHAIN_ARGS -DCAMERA_SYSROOT=${CAMERA_SYSROOT})
endif()

# Tools such as valgrind cannot run under sanitizer runtimes, and sanitized libraries
# gain the sanitizer runtimes as dependencies; tests check this before relying on either.
if(CAMERA_SANITIZERS)
  set(CAMERA_SANITIZED TRUE)
else()
  set(CAMERA_SANITIZED FALSE)
endif()
