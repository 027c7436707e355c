# Install rules: the library with its headers, the platform services (the
# simulated AP, or a Linux board's), the apdesc tool with its manual page,
# completions and output schema, a CMake package (find_package(apdesc) gives
# apdesc::apdesc, and apdesc::apdesc_sim or apdesc::apdesc_linux, each in a
# file of its own) and pkg-config files (apdesc, apdesc-sim or apdesc-linux).
include(CMakePackageConfigHelpers)
include(${CMAKE_CURRENT_LIST_DIR}/runpath.cmake)

set(APDESC_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/apdesc)
set(APDESC_PKGCONFIG_DIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

install(TARGETS apdesc EXPORT apdesc-targets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
apdesc_runpath(apdesc ${CMAKE_INSTALL_LIBDIR} "")
# apdesc.h, apdesc_platform.h and the X-macro row lists they include.
install(DIRECTORY include/ DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
  FILES_MATCHING PATTERN "*.h" PATTERN "*.def")

# A workstation program needs the platform services that the AP's own
# libraries give on the target; libapdesc_sim is installed beside the
# library for that, with its C++ steering header.
if(TARGET apdesc_sim)
  set_target_properties(apdesc_sim PROPERTIES
    VERSION ${PROJECT_VERSION}
    SOVERSION ${PROJECT_VERSION_MAJOR})
  install(TARGETS apdesc_sim EXPORT apdesc-sim-targets
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
  apdesc_runpath(apdesc_sim ${CMAKE_INSTALL_LIBDIR} "" ${PROJECT_BINARY_DIR})
  install(FILES platform/sim/apdesc_sim.hpp DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
endif()

# On a Linux board the platform services come from libapdesc_linux.
if(APDESC_PLATFORM STREQUAL "linux")
  install(TARGETS apdesc_linux EXPORT apdesc-linux-targets
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
  apdesc_runpath(apdesc_linux ${CMAKE_INSTALL_LIBDIR} "" ${PROJECT_BINARY_DIR})
  set(apdesc_platform_dir ${PROJECT_BINARY_DIR}/platform/linux)
else()
  set(apdesc_platform_dir ${PROJECT_BINARY_DIR}/platform/sim)
endif()

# The tool with its manual page and shell completions. It finds the library
# beside it, relative to its own place, so the tree may be moved.
if(TARGET apdesc_tool)
  if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
    set(APDESC_TOOL_RPATH "${CMAKE_INSTALL_LIBDIR}")
  else()
    file(RELATIVE_PATH APDESC_TOOL_RPATH "/prefix/${CMAKE_INSTALL_BINDIR}"
      "/prefix/${CMAKE_INSTALL_LIBDIR}")
    set(APDESC_TOOL_RPATH "$ORIGIN/${APDESC_TOOL_RPATH}")
  endif()
  install(TARGETS apdesc_tool RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  apdesc_runpath(apdesc_tool ${CMAKE_INSTALL_BINDIR} "${APDESC_TOOL_RPATH}"
    ${apdesc_platform_dir} ${PROJECT_BINARY_DIR})
  install(FILES ${APDESC_MAN_PAGE} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  install(FILES docs/apdesc.schema.json DESTINATION ${CMAKE_INSTALL_DATADIR}/apdesc)
  if(APDESC_BASH_COMPLETION)
    install(FILES ${APDESC_BASH_COMPLETION}
      DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME apdesc)
    install(FILES ${APDESC_ZSH_COMPLETION} DESTINATION ${CMAKE_INSTALL_DATADIR}/zsh/site-functions)
  endif()
endif()

install(EXPORT apdesc-targets NAMESPACE apdesc:: DESTINATION ${APDESC_CMAKE_DIR})
# The platform services in files of their own, so that they may come from
# another build than the library's (a distribution's simulator flavour) and
# from packages of their own.
if(TARGET apdesc_sim)
  install(EXPORT apdesc-sim-targets NAMESPACE apdesc:: DESTINATION ${APDESC_CMAKE_DIR})
endif()
if(APDESC_PLATFORM STREQUAL "linux")
  install(EXPORT apdesc-linux-targets NAMESPACE apdesc:: DESTINATION ${APDESC_CMAKE_DIR})
endif()
configure_package_config_file(cmake/apdesc-config.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/apdesc-config.cmake
  INSTALL_DESTINATION ${APDESC_CMAKE_DIR})
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/apdesc-config-version.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/apdesc-config.cmake
  ${CMAKE_CURRENT_BINARY_DIR}/apdesc-config-version.cmake
  DESTINATION ${APDESC_CMAKE_DIR})

# The .pc files find the prefix from their own place, so the tree can be
# installed under any --prefix and moved.
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}" OR IS_ABSOLUTE "${CMAKE_INSTALL_INCLUDEDIR}")
  set(APDESC_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
  set(APDESC_PC_LIBDIR "${CMAKE_INSTALL_FULL_LIBDIR}")
  set(APDESC_PC_INCLUDEDIR "${CMAKE_INSTALL_FULL_INCLUDEDIR}")
else()
  file(RELATIVE_PATH APDESC_PC_UP "/prefix/${APDESC_PKGCONFIG_DIR}" "/prefix")
  set(APDESC_PC_PREFIX "\${pcfiledir}/${APDESC_PC_UP}")
  set(APDESC_PC_LIBDIR "\${prefix}/${CMAKE_INSTALL_LIBDIR}")
  set(APDESC_PC_INCLUDEDIR "\${prefix}/${CMAKE_INSTALL_INCLUDEDIR}")
endif()
configure_file(cmake/apdesc.pc.in ${CMAKE_CURRENT_BINARY_DIR}/apdesc.pc @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/apdesc.pc DESTINATION ${APDESC_PKGCONFIG_DIR})
if(APDESC_PLATFORM STREQUAL "linux")
  configure_file(cmake/apdesc-linux.pc.in ${CMAKE_CURRENT_BINARY_DIR}/apdesc-linux.pc @ONLY)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/apdesc-linux.pc DESTINATION ${APDESC_PKGCONFIG_DIR})
endif()
# A simulator library in a directory of its own, off the loader's path
# (absolute CMAKE_INSTALL_LIBDIR), is named in the programs' RUNPATH.
set(APDESC_PC_SIM_RPATH)
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
  set(APDESC_PC_SIM_RPATH " -Wl,-rpath,\${libdir}")
endif()
if(TARGET apdesc_sim)
  configure_file(cmake/apdesc-sim.pc.in ${CMAKE_CURRENT_BINARY_DIR}/apdesc-sim.pc @ONLY)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/apdesc-sim.pc DESTINATION ${APDESC_PKGCONFIG_DIR})
endif()
