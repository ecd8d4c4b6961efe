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
