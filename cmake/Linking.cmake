# Link policy: version scripts, no undefined symbols in shared libraries, and the C++
# runtime linked in where a program starts often.

# camera_set_version_script(<target> <script>)
# Links a shared library with a version script and relinks it when the script changes.
function(camera_set_version_script target script)
  target_link_options(${target} PRIVATE "LINKER:--version-script=${script}")
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS "${script}")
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

# camera_link_build_libraries_in_sysroot_builds()
# A cross linker given a system root looks up the libraries that a linked library needs
# inside the root, also where that library's run path names a folder of the build tree, and
# then misses the build's own. In such a build every program and library is linked with the
# folders of the build's shared libraries as -rpath-link, which the linker takes as they
# are. Called once, at the end of the top-level CMakeLists.txt.
function(camera_link_build_libraries_in_sysroot_builds)
  if(NOT CMAKE_SYSROOT)
    return()
  endif()
  _camera_targets_under(${PROJECT_SOURCE_DIR} targets)
  set(folders)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "SHARED_LIBRARY")
      list(APPEND folders "$<TARGET_FILE_DIR:${target}>")
    endif()
  endforeach()
  list(JOIN folders ":" folders)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(type MATCHES "^(EXECUTABLE|SHARED_LIBRARY|MODULE_LIBRARY)$")
      target_link_options(${target} PRIVATE "LINKER:-rpath-link,${folders}")
    endif()
  endforeach()
endfunction()

# The targets defined in a folder and the folders below it.
function(_camera_targets_under folder out)
  get_property(targets DIRECTORY ${folder} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subfolders DIRECTORY ${folder} PROPERTY SUBDIRECTORIES)
  foreach(subfolder IN LISTS subfolders)
    _camera_targets_under(${subfolder} below)
    list(APPEND targets ${below})
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()
