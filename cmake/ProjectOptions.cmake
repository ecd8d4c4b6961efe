# Flags every target of the project shares, carried by one interface target that each
# target links privately, so nothing leaks into consumers of the installed libraries.

set(CAMERA_SANITIZERS "" CACHE STRING
  "Semicolon-separated sanitizers to build with (for example address;undefined)")

add_library(camera_defaults INTERFACE)
target_compile_options(camera_defaults INTERFACE
  -Wall -Wextra -Wshadow -Wformat=2 -Wundef
  $<$<COMPILE_LANGUAGE:C>:-Wstrict-prototypes -Wmissing-prototypes>
  $<$<COMPILE_LANGUAGE:CXX>:-Wnon-virtual-dtor -Wold-style-cast>)

if(CAMERA_SANITIZERS)
  list(JOIN CAMERA_SANITIZERS "," _camera_sanitizer_list)
  target_compile_options(camera_defaults INTERFACE
    -fsanitize=${_camera_sanitizer_list} -fno-sanitize-recover=all -fno-omit-frame-pointer)
  target_link_options(camera_defaults INTERFACE -fsanitize=${_camera_sanitizer_list})
endif()

# Tools such as valgrind cannot run under sanitizer runtimes, and sanitized libraries
# gain the sanitizer runtimes as dependencies; tests check this before relying on either.
if(CAMERA_SANITIZERS)
  set(CAMERA_SANITIZED TRUE)
else()
  set(CAMERA_SANITIZED FALSE)
endif()

find_program(VALGRIND_EXECUTABLE valgrind)

# camera_add_memcheck_test(NAME <name> COMMAND <exe> [args...])
# Registers a valgrind memcheck run that fails on any memory error or lost block.
# Skipped in sanitized builds, where valgrind cannot run.
function(camera_add_memcheck_test)
  cmake_parse_arguments(PARSE_ARGV 0 arg "" "NAME" "COMMAND")
  if(CAMERA_SANITIZED OR NOT VALGRIND_EXECUTABLE)
    return()
  endif()
  add_test(NAME ${arg_NAME}
    COMMAND ${VALGRIND_EXECUTABLE} --quiet --error-exitcode=99
            --leak-check=full --show-leak-kinds=definite,indirect,possible
            --errors-for-leak-kinds=definite,indirect,possible
            ${arg_COMMAND})
endfunction()

# camera_set_version_script(<target> <script>)
# Links a shared library with a version script and relinks it when the script changes.
function(camera_set_version_script target script)
  target_link_options(${target} PRIVATE "LINKER:--version-script=${script}")
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS "${script}")
endfunction()
