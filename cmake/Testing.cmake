# What the tests need of the build: the label of the checks no compiler can change, the
# valgrind runs, the pytest files, and the libFuzzer targets with their short runs.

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
# modules). testsupport/python (camera_testsupport) and the folders that the global property
# CAMERA_PYTEST_PYTHONPATH lists (the simulated device adds its fixtures') are on its PYTHONPATH; ENVIRONMENT hands it the paths of built programs and
# data files, which its conftest reads with camera_testsupport.built(), and CAMERA_EMULATOR
# the emulator that runs a cross build's programs (words separated by spaces; empty in a
# native build), with which a test starts a built program. ARGS may choose
# among its tests (-k), so that one file can be split between CTest entries of different
# labels.
function(camera_add_pytest)
  cmake_parse_arguments(PARSE_ARGV 0 arg "" "NAME;FILE;TIMEOUT" "LABELS;PYTHONPATH;ENVIRONMENT;ARGS")
  add_test(NAME ${arg_NAME}
           COMMAND /usr/bin/python3 -m pytest -q -p no:cacheprovider ${arg_FILE} ${arg_ARGS})
  get_property(shared GLOBAL PROPERTY CAMERA_PYTEST_PYTHONPATH)
  set(pythonpath ${PROJECT_SOURCE_DIR}/testsupport/python ${shared} ${arg_PYTHONPATH})
  list(JOIN pythonpath ":" pythonpath)
  list(JOIN CMAKE_CROSSCOMPILING_EMULATOR " " emulator)
  set_tests_properties(${arg_NAME} PROPERTIES
    ENVIRONMENT "PYTHONPATH=${pythonpath};PYTHONDONTWRITEBYTECODE=1;CAMERA_EMULATOR=${emulator};${arg_ENVIRONMENT}")
  if(arg_TIMEOUT)
    set_tests_properties(${arg_NAME} PROPERTIES TIMEOUT ${arg_TIMEOUT})
  endif()
  if(arg_LABELS)
    set_tests_properties(${arg_NAME} PROPERTIES LABELS "${arg_LABELS}")
  endif()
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
