# How the deliverables and the stand-ins are installed: pkg-config files, CMake packages,
# systemd units, and the "simulation" component.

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

# camera_install_systemd_unit(<unit file or unit.in template> [SIMULATION] [FOLDERS <var>...])
# Installs a systemd unit into CAMERA_SYSTEMD_UNIT_DIR (runtime component; SIMULATION: the
# "simulation" component, only on request). A template's @BINDIR@, @LIBDIR@, @LIBEXECDIR@
# and @DATADIR@, and @<var>@ for each install folder variable named by FOLDERS (such as
# CAMERA_SONBUS_PLUGIN_DIR), become the install's own folders, known only when installing
# (the prefix of cmake --install), so the unit names the programs where this install put
# them. Each install makes its copy in a folder of its own, so that installs may run side by
# side.
function(camera_install_systemd_unit unit)
  cmake_parse_arguments(PARSE_ARGV 1 arg "SIMULATION" "" "FOLDERS")
  set(component COMPONENT ${CMAKE_INSTALL_DEFAULT_COMPONENT_NAME})
  if(arg_SIMULATION)
    set(component COMPONENT simulation EXCLUDE_FROM_ALL)
  endif()
  get_filename_component(name ${unit} NAME)
  if(NOT name MATCHES "\\.in$")
    install(FILES ${unit} DESTINATION ${CAMERA_SYSTEMD_UNIT_DIR} ${component})
    return()
  endif()
  string(REGEX REPLACE "\\.in$" "" name "${name}")
  set(code "
    set(BINDIR \"${CMAKE_INSTALL_BINDIR}\")
    set(LIBDIR \"${CMAKE_INSTALL_LIBDIR}\")
    set(LIBEXECDIR \"${CMAKE_INSTALL_LIBEXECDIR}\")
    set(DATADIR \"${CMAKE_INSTALL_DATADIR}\")
    set(units \"${CAMERA_SYSTEMD_UNIT_DIR}\")")
  foreach(folder IN LISTS arg_FOLDERS)
    string(APPEND code "
    set(${folder} \"${${folder}}\")")
  endforeach()
  install(CODE "${code}
    foreach(folder IN ITEMS BINDIR LIBDIR LIBEXECDIR DATADIR units ${arg_FOLDERS})
      if(NOT IS_ABSOLUTE \"\${\${folder}}\")
        set(\${folder} \"\${CMAKE_INSTALL_PREFIX}/\${\${folder}}\")
      endif()
    endforeach()
    string(MD5 install_key \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}\")
    set(generated \"${CMAKE_CURRENT_BINARY_DIR}/units-\${install_key}/${name}\")
    configure_file(\"${CMAKE_CURRENT_SOURCE_DIR}/${unit}\" \"\${generated}\" @ONLY)
    file(INSTALL DESTINATION \"\${units}\" TYPE FILE FILES \"\${generated}\")"
    ${component})
endfunction()

# camera_install_dbus_policy(<file>...)
# Installs D-Bus policy files of the simulated device's services into the system bus's
# configuration folder, in the "simulation" component.
function(camera_install_dbus_policy)
  install(FILES ${ARGN} DESTINATION ${CMAKE_INSTALL_DATADIR}/dbus-1/system.d
          COMPONENT simulation EXCLUDE_FROM_ALL)
endfunction()

# CAMERA_SIM_LIBEXECDIR, CAMERA_SIM_DATADIR: where the simulated device's programs and
# data are installed (the "simulation" component), relative to the prefix.
set(CAMERA_SIM_LIBEXECDIR ${CMAKE_INSTALL_LIBEXECDIR}/camera-sim)
set(CAMERA_SIM_DATADIR ${CMAKE_INSTALL_DATADIR}/camera-sim)

# camera_install_stand_in(<target>)
# Installs a stand-in library of the simulated device with its public header in the
# "simulation" component: only on request (--component simulation), never with the firmware.
function(camera_install_stand_in target)
  install(TARGETS ${target}
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT simulation EXCLUDE_FROM_ALL
    PUBLIC_HEADER DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT simulation EXCLUDE_FROM_ALL)
endfunction()

# camera_install_built(<target> [DESTINATION <dir>] [COMPONENT <component> [EXCLUDE_FROM_ALL]])
# Installs a program or a plug-in built here (DESTINATION defaults to the program folder)
# with no run path: the installed copy finds its libraries where the system keeps them.
# In the build tree it keeps the exact run path to the build's own libraries. A target
# installed with install(TARGETS) would not: CMake pads its build-tree run path with empty
# elements, room for the rewrite at install time, and the loader reads an empty element as
# the folder the program is started from, so a library lying there would be loaded.
function(camera_install_built target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "EXCLUDE_FROM_ALL" "DESTINATION;COMPONENT" "")
  get_target_property(type ${target} TYPE)
  set(kind FILES)
  if(type STREQUAL "EXECUTABLE")
    set(kind PROGRAMS)
  endif()
  set(destination ${CMAKE_INSTALL_BINDIR})
  if(arg_DESTINATION)
    set(destination ${arg_DESTINATION})
  endif()
  set(component)
  if(arg_COMPONENT)
    set(component COMPONENT ${arg_COMPONENT})
    if(arg_EXCLUDE_FROM_ALL)
      list(APPEND component EXCLUDE_FROM_ALL)
    endif()
  endif()
  install(${kind} $<TARGET_FILE:${target}> DESTINATION ${destination} ${component})
  install(CODE "
    set(installed \"${destination}/$<TARGET_FILE_NAME:${target}>\")
    if(NOT IS_ABSOLUTE \"\${installed}\")
      set(installed \"\${CMAKE_INSTALL_PREFIX}/\${installed}\")
    endif()
    file(RPATH_REMOVE FILE \"\$ENV{DESTDIR}\${installed}\")" ${component})
endfunction()
