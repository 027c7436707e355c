# The run-time search paths of the installed targets, set here rather than
# by CMake: for its rewrite at install time CMake pads a build tree's RUNPATH
# with empty entries (".../build/release:"), and an empty entry makes the
# loader search the current directory.
#
# apdesc_runpath(TARGET DESTINATION INSTALL_RPATH [BUILD_DIR...]) links
# TARGET with a RUNPATH of BUILD_DIR... and the directories of the libraries
# it links that lie outside the linker's own (a cross build's mbed TLS), the
# last entry padded with slashes (the same directory) to the length of
# INSTALL_RPATH; installing it into DESTINATION rewrites that in place to
# INSTALL_RPATH, or removes it when INSTALL_RPATH is empty.
function(apdesc_runpath target destination install_rpath)
  set(dirs ${ARGN})
  if(MBEDCRYPTO_LIBRARY)
    get_filename_component(dir "${MBEDCRYPTO_LIBRARY}" DIRECTORY)
    get_filename_component(dir "${dir}" REALPATH)
    set(implicit)
    foreach(d IN LISTS CMAKE_C_IMPLICIT_LINK_DIRECTORIES CMAKE_PLATFORM_IMPLICIT_LINK_DIRECTORIES)
      get_filename_component(d "${d}" REALPATH)
      list(APPEND implicit "${d}")
    endforeach()
    if(NOT dir IN_LIST implicit)
      list(APPEND dirs "${dir}")
    endif()
  endif()
  set_target_properties(${target} PROPERTIES SKIP_BUILD_RPATH ON INSTALL_RPATH "")
  if(NOT dirs)
    return()
  endif()
  list(REMOVE_DUPLICATES dirs)
  list(JOIN dirs ":" build_rpath)
  string(LENGTH "${build_rpath}" length)
  string(LENGTH "${install_rpath}" wanted)
  if(length LESS wanted)
    math(EXPR pad "${wanted} - ${length}")
    string(REPEAT "/" ${pad} slashes)
    string(APPEND build_rpath "${slashes}")
  endif()
  target_link_options(${target} PRIVATE "LINKER:-rpath,${build_rpath}")
  if(IS_ABSOLUTE "${destination}")
    set(file "\$ENV{DESTDIR}${destination}/$<TARGET_FILE_NAME:${target}>")
  else()
    set(file "\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${destination}/$<TARGET_FILE_NAME:${target}>")
  endif()
  if(install_rpath STREQUAL "")
    install(CODE "file(RPATH_REMOVE FILE \"${file}\")")
  else()
    install(CODE "file(RPATH_CHANGE FILE \"${file}\" OLD_RPATH \"${build_rpath}\" NEW_RPATH \"${install_rpath}\")")
  endif()
endfunction()
