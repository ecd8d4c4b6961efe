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
# the nested build is made for the same machine: a cross build's toolchain file.
set(CAMERA_TOOLCHAIN_ARGS)
if(CMAKE_TOOLCHAIN_FILE)
  set(CAMERA_TOOLCHAIN_ARGS -DCMAKE_TOOLCHAIN_FILE=${CMAKE_TOOLCHAIN_FILE})
endif()

# Tools such as valgrind cannot run under sanitizer runtimes, and sanitized libraries
# gain the sanitizer runtimes as dependencies; tests check this before relying on either.
if(CAMERA_SANITIZERS)
  set(CAMERA_SANITIZED TRUE)
else()
  set(CAMERA_SANITIZED FALSE)
endif()

# The machine's valgrind runs only the machine's own programs, not a cross build's (nor the
# emulator that runs them), so a cross build has no memcheck tests.
if(NOT CMAKE_CROSSCOMPILING)
  find_program(VALGRIND_EXECUTABLE valgrind)
endif()
# Debian 12's valgrind cannot read the DWARF 5 that clang writes by default, and would
# report nothing useful from a memcheck test of a clang build.
if(VALGRIND_EXECUTABLE AND CMAKE_C_COMPILER_ID STREQUAL "Clang" AND NOT CAMERA_SANITIZED)
  add_compile_options(-gdwarf-4)
endif()

# Checks whose outcome does not depend on the compiler that built the tree carry the label
# compiler-independent: the valgrind runs, the install tree, the nested builds, the manual
# pages, and the tests of scripts and simulated services written in Python. The default
# test preset runs them; the clang and sanitizer presets leave them out instead of
# repeating them.
set(CAMERA_COMPILER_INDEPENDENT compiler-independent)

# camera_add_memcheck_test(NAME <name> COMMAND <exe> [args...])
# Registers a valgrind memcheck run that fails on any memory error or lost block.
# Skipped in sanitized builds, where valgrind cannot run. GLib's slice allocator would
# keep freed blocks to itself and hide leaks from valgrind, so every run turns it off
# (as a modification, which a caller's own ENVIRONMENT property leaves in place).
# cmake/valgrind.supp names what GLib keeps for the whole process.
function(camera_add_memcheck_test)
  cmake_parse_arguments(PARSE_ARGV 0 arg "" "NAME" "COMMAND")
  if(CAMERA_SANITIZED OR NOT VALGRIND_EXECUTABLE)
    return()
  endif()
  add_test(NAME ${arg_NAME}
    COMMAND ${VALGRIND_EXECUTABLE} --quiet --error-exitcode=99
            --suppressions=${PROJECT_SOURCE_DIR}/cmake/valgrind.supp
            --leak-check=full --show-leak-kinds=definite,indirect,possible
            --errors-for-leak-kinds=definite,indirect,possible
            ${arg_COMMAND})
  set_tests_properties(${arg_NAME} PROPERTIES
    ENVIRONMENT_MODIFICATION G_SLICE=set:always-malloc LABELS ${CAMERA_COMPILER_INDEPENDENT})
endfunction()

# camera_add_pytest(NAME <name> FILE <test file> [TIMEOUT <s>] [LABELS <labels...>]
#                   [PYTHONPATH <folders...>] [ENVIRONMENT <VAR=value...>]
#                   [ARGS <pytest arguments...>])
# Runs a pytest file with Debian's interpreter (the first python3 on PATH may lack Debian's
# modules). testsupport/python (camera_testsupport) and the private bus's module of the
# stand-ins are on its PYTHONPATH; ENVIRONMENT hands it the paths of built programs and
# data files, which its conftest reads with camera_testsupport.built(). ARGS may choose
# among its tests (-k), so that one file can be split between CTest entries of different
# labels.
function(camera_add_pytest)
  cmake_parse_arguments(PARSE_ARGV 0 arg "" "NAME;FILE;TIMEOUT" "LABELS;PYTHONPATH;ENVIRONMENT;ARGS")
  add_test(NAME ${arg_NAME}
           COMMAND /usr/bin/python3 -m pytest -q -p no:cacheprovider ${arg_FILE} ${arg_ARGS})
  set(pythonpath ${PROJECT_SOURCE_DIR}/testsupport/python ${SIM_DBUS_PYTHONPATH} ${arg_PYTHONPATH})
  list(JOIN pythonpath ":" pythonpath)
  set_tests_properties(${arg_NAME} PROPERTIES
    ENVIRONMENT "PYTHONPATH=${pythonpath};PYTHONDONTWRITEBYTECODE=1;${arg_ENVIRONMENT}")
  if(arg_TIMEOUT)
    set_tests_properties(${arg_NAME} PROPERTIES TIMEOUT ${arg_TIMEOUT})
  endif()
  if(arg_LABELS)
    set_tests_properties(${arg_NAME} PROPERTIES LABELS "${arg_LABELS}")
  endif()
endfunction()

# camera_set_version_script(<target> <script>)
# Links a shared library with a version script and relinks it when the script changes.
function(camera_set_version_script target script)
  target_link_options(${target} PRIVATE "LINKER:--version-script=${script}")
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS "${script}")
endfunction()

# libFuzzer targets of the parsers of outside input, built by the "fuzz" preset (clang).
option(CAMERA_FUZZ "Build the libFuzzer targets (needs clang; see the fuzz preset)" OFF)
if(CAMERA_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "CAMERA_FUZZ needs clang: cmake --preset fuzz")
  endif()
  add_custom_target(fuzzers)
endif()

# camera_add_fuzzer(<name> SOURCES <files...> [LIBRARIES <libs...>]
#                   [INSTRUMENT <targets...>] [CORPUS <dir>] [RUNS <n>] [ARGS <args...>])
# A libFuzzer program; INSTRUMENT names the project targets whose code it drives, so the
# fuzzer gets coverage feedback from them too. CORPUS is its committed corpus (default:
# corpus/<name> beside the CMakeLists.txt, which may not exist yet). With tests on, a short
# run from that corpus (new inputs go to the build tree, never into the sources) is a CTest
# test with the label "fuzz". Every fuzzer is listed in <build>/fuzzers.txt (name, program,
# corpus, extra arguments; tab-separated) for scripts/fuzz-campaign, which grows the corpus.
# Nothing is defined unless CAMERA_FUZZ is on.
function(camera_add_fuzzer name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "CORPUS;RUNS" "SOURCES;LIBRARIES;INSTRUMENT;ARGS")
  if(NOT CAMERA_FUZZ)
    return()
  endif()
  if(NOT arg_CORPUS)
    set(arg_CORPUS ${CMAKE_CURRENT_SOURCE_DIR}/corpus/${name})
  endif()
  list(JOIN arg_ARGS " " args)
  set_property(GLOBAL APPEND PROPERTY CAMERA_FUZZERS
               "${name}\t$<TARGET_FILE:${name}>\t${arg_CORPUS}\t${args}\n")
  add_executable(${name} ${arg_SOURCES})
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_libraries(${name} PRIVATE ${arg_LIBRARIES} camera_defaults)
  foreach(target IN LISTS arg_INSTRUMENT)
    target_compile_options(${target} PRIVATE -fsanitize=fuzzer-no-link)
  endforeach()
  add_dependencies(fuzzers ${name})

  if(BUILD_TESTING)
    if(NOT arg_RUNS)
      set(arg_RUNS 20000)
    endif()
    set(found ${CMAKE_CURRENT_BINARY_DIR}/${name}.found)
    # A corpus folder that does not exist yet is left out rather than refused.
    add_test(NAME fuzz.${name}
             COMMAND sh -c "mkdir -p \"$1\" && corpus=$2 && shift 2 && \
                            if [ -d \"$corpus\" ]; then exec \"$@\" \"$corpus\"; else exec \"$@\"; fi" sh
                     ${found} ${arg_CORPUS} $<TARGET_FILE:${name}> -runs=${arg_RUNS} ${arg_ARGS}
                     ${found})
    set_tests_properties(fuzz.${name} PROPERTIES LABELS fuzz)
  endif()
endfunction()

# camera_write_fuzzer_list()
# Writes <build>/fuzzers.txt from every camera_add_fuzzer call; called once, at the end.
function(camera_write_fuzzer_list)
  if(CAMERA_FUZZ)
    get_property(fuzzers GLOBAL PROPERTY CAMERA_FUZZERS)
    string(REPLACE ";" "" fuzzers "${fuzzers}")
    file(GENERATE OUTPUT ${PROJECT_BINARY_DIR}/fuzzers.txt CONTENT "${fuzzers}")
  endif()
endfunction()

# camera_link_no_undefined(<target>)
# A shared library must link every library it uses. Sanitizer runtimes are resolved only
# in the final program, so the check is left out of sanitizer builds.
function(camera_link_no_undefined target)
  if(NOT CAMERA_SANITIZED)
    target_link_options(${target} PRIVATE LINKER:--no-undefined)
  endif()
endfunction()

# camera_link_cxx_runtime_statically(<target>)
# Links the C++ runtime (libstdc++ and libgcc's unwinder) into a program or shared library
# instead of loading it at every start. A short-lived command spends most of its life in
# the dynamic loader, and libstdc++ is the largest library it would load and relocate. A
# shared library keeps the runtime's symbols to itself, so a program that loads it keeps
# its own runtime; only C crosses such a library's interface. Sanitizer builds keep the
# shared runtime, whose allocations and exceptions the sanitizers intercept.
function(camera_link_cxx_runtime_statically target)
  if(CAMERA_SANITIZED)
    return()
  endif()
  target_link_options(${target} PRIVATE -static-libstdc++ -static-libgcc)
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "SHARED_LIBRARY")
    target_link_options(${target} PRIVATE "LINKER:--exclude-libs,libstdc++.a:libgcc.a:libgcc_eh.a")
  endif()
endfunction()

# camera_install_pkgconfig(<template.pc.in> [SIMULATION])
# Configures a pkg-config file whose prefix is found relative to the file itself
# (prefix=${pcfiledir}/@PC_TO_PREFIX@), so an installed tree can be moved or staged, and
# installs it. SIMULATION puts it in the "simulation" component of the stand-ins, which is
# installed only on request, never with the firmware.
function(camera_install_pkgconfig template)
  cmake_parse_arguments(PARSE_ARGV 1 arg "SIMULATION" "" "")
  file(RELATIVE_PATH PC_TO_PREFIX "/prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/prefix/")
  string(REGEX REPLACE "/$" "" PC_TO_PREFIX "${PC_TO_PREFIX}")
  get_filename_component(name ${template} NAME_WLE)
  configure_file(${template} ${CMAKE_CURRENT_BINARY_DIR}/${name} @ONLY)
  set(component COMPONENT development)
  if(arg_SIMULATION)
    set(component COMPONENT simulation EXCLUDE_FROM_ALL)
  endif()
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/${name}
          DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig ${component})
endfunction()

# camera_install_cmake_package(<target> VERSION <version> [PKG_CONFIG_DEPENDENCIES <NAME module>...])
# Installs the CMake package of a library whose install(TARGETS) names EXPORT <target>Targets,
# in the development component: <libdir>/cmake/<target>/ with the imported target
# camera::<target>, a version file (same major version) and the dependencies the target's
# interface names (PkgConfig::<NAME>, found again through pkg-config), so that
# find_package(<target>) works in a program built against the installed tree.
function(camera_install_cmake_package target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "VERSION" "PKG_CONFIG_DEPENDENCIES")
  include(CMakePackageConfigHelpers)
  set(destination ${CMAKE_INSTALL_LIBDIR}/cmake/${target})
  set(config "include(CMakeFindDependencyMacro)\n")
  if(arg_PKG_CONFIG_DEPENDENCIES)
    string(APPEND config "find_dependency(PkgConfig)\n")
    foreach(dependency IN LISTS arg_PKG_CONFIG_DEPENDENCIES)
      string(APPEND config "pkg_check_modules(${dependency} REQUIRED IMPORTED_TARGET)\n")
    endforeach()
  endif()
  string(APPEND config "include(\"\${CMAKE_CURRENT_LIST_DIR}/${target}Targets.cmake\")\n")
  file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/${target}Config.cmake "${config}")
  write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/${target}ConfigVersion.cmake
                                   VERSION ${arg_VERSION} COMPATIBILITY SameMajorVersion)
  install(EXPORT ${target}Targets NAMESPACE camera:: DESTINATION ${destination}
          COMPONENT development)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/${target}Config.cmake
                ${CMAKE_CURRENT_BINARY_DIR}/${target}ConfigVersion.cmake
          DESTINATION ${destination} COMPONENT development)
endfunction()

# camera_install_systemd_unit(<unit file or unit.in template>)
# Installs a systemd unit into CAMERA_SYSTEMD_UNIT_DIR (runtime component). A template's
# @BINDIR@ becomes the install's own program folder, known only when installing (the prefix
# of cmake --install), so the unit names the programs where this install put them. Each
# install makes its copy in a folder of its own, so that installs may run side by side.
function(camera_install_systemd_unit unit)
  get_filename_component(name ${unit} NAME)
  if(NOT name MATCHES "\\.in$")
    install(FILES ${unit} DESTINATION ${CAMERA_SYSTEMD_UNIT_DIR})
    return()
  endif()
  string(REGEX REPLACE "\\.in$" "" name "${name}")
  install(CODE "
    set(BINDIR \"${CMAKE_INSTALL_BINDIR}\")
    set(units \"${CAMERA_SYSTEMD_UNIT_DIR}\")
    foreach(folder IN ITEMS BINDIR units)
      if(NOT IS_ABSOLUTE \"\${\${folder}}\")
        set(\${folder} \"\${CMAKE_INSTALL_PREFIX}/\${\${folder}}\")
      endif()
    endforeach()
    string(MD5 install_key \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}\")
    set(generated \"${CMAKE_CURRENT_BINARY_DIR}/units-\${install_key}/${name}\")
    configure_file(\"${CMAKE_CURRENT_SOURCE_DIR}/${unit}\" \"\${generated}\" @ONLY)
    file(INSTALL DESTINATION \"\${units}\" TYPE FILE FILES \"\${generated}\")")
endfunction()

# camera_install_stand_in(<target>)
# Installs a stand-in library of the simulated device with its public header in the
# "simulation" component: only on request (--component simulation), never with the firmware.
function(camera_install_stand_in target)
  install(TARGETS ${target}
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT simulation EXCLUDE_FROM_ALL
    PUBLIC_HEADER DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT simulation EXCLUDE_FROM_ALL)
endfunction()
