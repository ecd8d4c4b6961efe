# Manual pages made from each program's own --help at build time (help2man), so a page
# cannot tell of an option the program no longer has. A page's prose beyond the help text
# (exit status, files, signals) comes from an include file beside the program's sources.
# A cross build leaves them out, since the programs do not run on the build machine; so do
# sanitizer and fuzz builds, whose pages would be those of the plain build.
if(CMAKE_CROSSCOMPILING OR CAMERA_SANITIZED OR CAMERA_FUZZ)
  set(_camera_man_pages_default OFF)
else()
  set(_camera_man_pages_default ON)
endif()
option(CAMERA_MAN_PAGES "Make and install the programs' manual pages (needs help2man)"
       ${_camera_man_pages_default})
if(CAMERA_MAN_PAGES)
  find_program(HELP2MAN_EXECUTABLE help2man REQUIRED)
endif()

# camera_add_man_page(<command> SECTION <1|8> DESCRIPTION <one line>
#                     (TARGET <target> | PROGRAM <path>) [HELP_OPTION <option>]
#                     [VERSION <version>] INCLUDE <file.h2m>... [FILES] [NOT_INSTALLED])
# Makes <build>/man/man<section>/<command>.<section> from "<command> <option>" (default
# --help), run under its own name from the folder of TARGET's file or of PROGRAM, shown
# with VERSION (default: the project's; a program that shows a version of its own gives
# that), with the sections of the INCLUDE files (cmake/make-man-page.py says how), and
# installs it under the runtime component's man<section>, unless NOT_INSTALLED (a program
# of the simulated device, which is not installed). FILES: the program reads or writes
# files, which its page names. Every page is listed in <build>/man/pages.tsv, from which
# the check compares each page's options with its help and checks its sections.
function(camera_add_man_page command)
  cmake_parse_arguments(PARSE_ARGV 1 arg "NOT_INSTALLED;FILES"
                        "SECTION;DESCRIPTION;TARGET;PROGRAM;HELP_OPTION;VERSION" "INCLUDE")
  if(NOT CAMERA_MAN_PAGES)
    return()
  endif()
  if(NOT arg_INCLUDE)
    message(FATAL_ERROR "camera_add_man_page(${command}): no INCLUDE file to describe it")
  endif()
  if(NOT arg_VERSION)
    set(arg_VERSION ${PROJECT_VERSION})
  endif()
  if(NOT arg_HELP_OPTION)
    set(arg_HELP_OPTION --help)
  endif()
  if(arg_TARGET)
    set(folder $<TARGET_FILE_DIR:${arg_TARGET}>)
    set(depends ${arg_TARGET})
  else()
    get_filename_component(folder ${arg_PROGRAM} DIRECTORY)
    set(depends ${arg_PROGRAM})
  endif()
  set(include_args)
  foreach(include IN LISTS arg_INCLUDE)
    list(APPEND include_args --include=${CMAKE_CURRENT_SOURCE_DIR}/${include})
    list(APPEND depends ${CMAKE_CURRENT_SOURCE_DIR}/${include})
  endforeach()
  set(page ${PROJECT_BINARY_DIR}/man/man${arg_SECTION}/${command}.${arg_SECTION})
  # What a developer's shell points the programs at is left out (the global property
  # CAMERA_MAN_PAGE_UNSET lists it: the simulated device adds its own variables), so that
  # the build's own defaults answer.
  get_property(unset GLOBAL PROPERTY CAMERA_MAN_PAGE_UNSET)
  list(TRANSFORM unset PREPEND --unset=)
  add_custom_command(OUTPUT ${page}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/man/man${arg_SECTION}
    COMMAND ${CMAKE_COMMAND} -E env ${unset} "PATH=${folder}:/usr/bin:/bin"
            /usr/bin/python3 ${PROJECT_SOURCE_DIR}/cmake/make-man-page.py
            --help2man=${HELP2MAN_EXECUTABLE} --section=${arg_SECTION} --name=${arg_DESCRIPTION}
            --version=${arg_VERSION} --help-option=${arg_HELP_OPTION}
            ${include_args} --output=${page} ${command}
    DEPENDS ${depends} ${PROJECT_SOURCE_DIR}/cmake/make-man-page.py
    COMMENT "Manual page ${command}(${arg_SECTION})"
    VERBATIM)
  add_custom_target(man-${command} ALL DEPENDS ${page})
  if(NOT arg_NOT_INSTALLED)
    install(FILES ${page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man${arg_SECTION})
  endif()
  if(arg_FILES)
    set(uses_files files)
  else()
    set(uses_files no-files)
  endif()
  set_property(GLOBAL APPEND PROPERTY CAMERA_MAN_PAGES
               "${page}\t${folder}\t${command}\t${arg_HELP_OPTION}\t${uses_files}\n")
endfunction()

# camera_write_man_page_list()
# Writes <build>/man/pages.tsv (page, program folder, command, help option, "files" or
# "no-files"); called once, at the end.
function(camera_write_man_page_list)
  if(CAMERA_MAN_PAGES)
    get_property(pages GLOBAL PROPERTY CAMERA_MAN_PAGES)
    string(REPLACE ";" "" pages "${pages}")
    file(GENERATE OUTPUT ${PROJECT_BINARY_DIR}/man/pages.tsv CONTENT "${pages}")
  endif()
endfunction()
