# The one front door between the firmware and the platform it runs on: a platform::<name>
# target for every platform library the firmware links, and the firmware links nothing else
# of the platform.
#
#   CAMERA_PLATFORM=simulated (default): the stand-ins of sim/ are built, and each
#     platform::<name> is an alias of its stand-in. Tests and the demo need this.
#   CAMERA_PLATFORM=device: sim/ is not built; each platform::<name> is the installed
#     platform library, found by its pkg-config name. The tests need the simulated device,
#     so this build makes the firmware only.
#
# The stand-ins keep the platform libraries' own library, header and pkg-config names, so the
# same firmware sources build against either.

set(CAMERA_PLATFORM simulated CACHE STRING
  "Platform the firmware is built against: simulated (stand-ins from sim/) or device (installed libraries found through pkg-config)")
set_property(CACHE CAMERA_PLATFORM PROPERTY STRINGS simulated device)

# <target name>|<pkg-config name>|<stand-in target>|<deliverable that links it>
set(_camera_platform_libraries
  "kiv|libkiv|kiv|VIDEO_TOOLS"
  "trelvo|trelvo|trelvo|STORAGE_TOOLS"
  "pertho_plugins|pertho_plugins|pertho_plugins|CONF_YUL_MANAGER"
  "zelvo|libzelvo|zelvo|GAINWARDEN"
  "lumo|liblumo|lumo|TRANSLATOR"
  "tav_input|libtav-input|tav-input|TRANSLATOR"
  "tav_network_manager|libtav-network-manager|tav-network-manager|TRANSLATOR"
  "sonbus_plugin|sonbus-plugin|sonbus_plugin_api|GAINWARDEN")

# The stand-ins' folders under sim/ and the deliverable they serve (ALL: every build).
set(_camera_stand_ins
  "dbus|ALL"
  "mounts|ALL"
  "sonbus-host|GAINWARDEN"
  "libkiv|VIDEO_TOOLS"
  "libtrelvo|STORAGE_TOOLS"
  "libpertho_plugins|CONF_YUL_MANAGER"
  "libzelvo|GAINWARDEN"
  "liblumo|TRANSLATOR"
  "libtav-input|TRANSLATOR"
  "libtav-network-manager|TRANSLATOR"
  "alsa|GAINWARDEN"
  "gst|TRANSLATOR"
  "pipewire|TRANSLATOR"
  "cloud|TRANSLATOR"
  "tests|ALL")

if(NOT CAMERA_PLATFORM MATCHES "^(simulated|device)$")
  message(FATAL_ERROR
    "Unknown CAMERA_PLATFORM '${CAMERA_PLATFORM}': use 'simulated' (the default) or 'device'")
endif()
if(CAMERA_PLATFORM STREQUAL "device")
  if(BUILD_TESTING)
    message(STATUS "CAMERA_PLATFORM=device: the tests need the simulated device, so none are "
                   "added; this build makes the firmware only")
    set(BUILD_TESTING OFF)
  endif()
  if(CAMERA_FUZZ)
    message(FATAL_ERROR "CAMERA_FUZZ needs the simulated device: use CAMERA_PLATFORM=simulated")
  endif()
endif()

# camera_add_platform()
# Defines the platform::<name> targets (and, in the simulated build, builds sim/). Called
# after the test framework is set up, since the stand-ins bring their own tests.
macro(camera_add_platform)
  if(CAMERA_PLATFORM STREQUAL "simulated")
    # The simulated device: stand-ins for the platform, used by builds, tests and the demo;
    # only those of the deliverables built.
    foreach(entry IN LISTS _camera_stand_ins)
      string(REPLACE "|" ";" entry "${entry}")
      list(GET entry 0 folder)
      list(GET entry 1 deliverable)
      if(deliverable STREQUAL "ALL" OR CAMERA_WITH_${deliverable})
        add_subdirectory(sim/${folder})
      endif()
    endforeach()
  endif()
  set(platform_modules)
  foreach(entry IN LISTS _camera_platform_libraries)
    string(REPLACE "|" ";" entry "${entry}")
    list(GET entry 0 name)
    list(GET entry 1 module)
    list(GET entry 2 stand_in)
    list(GET entry 3 deliverable)
    if(NOT CAMERA_WITH_${deliverable})
      continue()
    endif()
    list(APPEND platform_modules ${module})
    if(CAMERA_PLATFORM STREQUAL "simulated")
      add_library(platform::${name} ALIAS ${stand_in})
    else()
      string(TOUPPER "PLATFORM_${name}" prefix)
      pkg_check_modules(${prefix} IMPORTED_TARGET GLOBAL ${module})
      if(NOT ${prefix}_FOUND)
        message(FATAL_ERROR "CAMERA_PLATFORM=device: pkg-config finds no '${module}' (the "
                            "platform library platform::${name}); point PKG_CONFIG_PATH at the "
                            "device's development files")
      endif()
      add_library(platform::${name} ALIAS PkgConfig::${prefix})
    endif()
  endforeach()

  if(CAMERA_PLATFORM STREQUAL "device")
    # Every link item must be a target here, so that a stand-in's target name left in the
    # firmware stops the configure instead of becoming a bare -l flag.
    set(CMAKE_LINK_LIBRARIES_ONLY_TARGETS ON)
  elseif(BUILD_TESTING AND NOT CAMERA_SANITIZERS AND NOT CAMERA_FUZZ)
    # The firmware as a device build makes it, against the stand-ins' installed tree, with
    # the same deliverables. Once per configuration is enough: a sanitizer or fuzz build
    # would only repeat it.
    set(deliverable_args)
    foreach(entry IN LISTS _camera_deliverables)
      string(REGEX REPLACE "\\|.*" "" option "${entry}")
      list(APPEND deliverable_args -DCAMERA_WITH_${option}=${CAMERA_WITH_${option}})
    endforeach()
    list(JOIN platform_modules "," platform_modules)
    add_test(NAME platform.device_build
      COMMAND ${PROJECT_SOURCE_DIR}/cmake/check-device-build.sh
              ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR}/device-build ${PROJECT_BINARY_DIR}
              ${CMAKE_INSTALL_LIBDIR} ${platform_modules}
              -G ${CMAKE_GENERATOR} -DCMAKE_BUILD_TYPE=${CMAKE_BUILD_TYPE} ${deliverable_args}
              -DCMAKE_C_COMPILER=${CMAKE_C_COMPILER} -DCMAKE_CXX_COMPILER=${CMAKE_CXX_COMPILER}
              ${CAMERA_TOOLCHAIN_ARGS}
              -DCMAKE_C_COMPILER_LAUNCHER=${CMAKE_C_COMPILER_LAUNCHER}
              -DCMAKE_CXX_COMPILER_LAUNCHER=${CMAKE_CXX_COMPILER_LAUNCHER}
              -DCMAKE_COMPILE_WARNING_AS_ERROR=${CMAKE_COMPILE_WARNING_AS_ERROR})
    set_tests_properties(platform.device_build PROPERTIES
      LABELS "slow;${CAMERA_COMPILER_INDEPENDENT}" TIMEOUT 900)
  endif()
endmacro()
