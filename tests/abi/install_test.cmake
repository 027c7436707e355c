# Installs the build into a prefix of its own and builds a small C program
# against the installed package twice, through find_package(apdesc) and
# through pkg-config, then runs both; then runs the installed apdesc tool.
#   cmake -DBUILD_DIR= -DWORK_DIR= -DCONSUMER_DIR= -DSOURCE_INCLUDE_DIR=
#         -DLIBDIR= -DINCLUDEDIR= -DBINDIR= -DMANDIR= -DDATADIR= -DVERSION= -DTOOL=ON|OFF
#         -DGENERATOR= -DMAKE_PROGRAM= -DC_COMPILER= -DC_FLAGS= -DLINKER_FLAGS=
#         -DTOOLCHAIN_FILE= -DEMULATOR=a|b|c -DLIBRARY_PATH= -DPKG_CONFIG=
#         -P install_test.cmake
string(REPLACE "|" ";" EMULATOR "${EMULATOR}")
string(REPLACE "|" " " C_FLAGS_TEXT "${C_FLAGS}")
string(REPLACE "|" " " LINKER_FLAGS_TEXT "${LINKER_FLAGS}")
string(REPLACE "|" ";" C_FLAGS "${C_FLAGS}")
string(REPLACE "|" ";" LINKER_FLAGS "${LINKER_FLAGS}")
set(prefix ${WORK_DIR}/prefix)

function(run what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${what} failed (${rc}):\n${out}")
  endif()
  set(run_output "${out}" PARENT_SCOPE)
endfunction()

file(REMOVE_RECURSE ${WORK_DIR})
run("cmake --install" ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})

set(missing)
set(tool_files)
if(TOOL)
  set(tool_files ${BINDIR}/apdesc ${MANDIR}/man1/apdesc.1
    ${DATADIR}/bash-completion/completions/apdesc ${DATADIR}/zsh/site-functions/_apdesc)
endif()
foreach(file ${tool_files} ${INCLUDEDIR}/apdesc.h ${INCLUDEDIR}/apdesc_platform.h ${INCLUDEDIR}/apdesc_sim.hpp
    ${LIBDIR}/libapdesc.so ${LIBDIR}/libapdesc.so.1 ${LIBDIR}/libapdesc.so.1.0.0
    ${LIBDIR}/libapdesc_sim.so ${LIBDIR}/libapdesc_sim.so.1
    ${LIBDIR}/pkgconfig/apdesc.pc ${LIBDIR}/pkgconfig/apdesc-sim.pc
    ${LIBDIR}/cmake/apdesc/apdesc-config.cmake ${LIBDIR}/cmake/apdesc/apdesc-config-version.cmake
    ${LIBDIR}/cmake/apdesc/apdesc-targets.cmake)
  if(NOT EXISTS ${prefix}/${file})
    list(APPEND missing ${file})
  endif()
endforeach()
if(missing)
  message(FATAL_ERROR "not installed under ${prefix}: ${missing}")
endif()
# Every header the installed apdesc.h includes is installed too.
file(GLOB source_headers RELATIVE ${SOURCE_INCLUDE_DIR}
  ${SOURCE_INCLUDE_DIR}/*.h ${SOURCE_INCLUDE_DIR}/*.def)
foreach(header IN LISTS source_headers)
  if(NOT EXISTS ${prefix}/${INCLUDEDIR}/${header})
    message(FATAL_ERROR "include/${header} is not installed")
  endif()
endforeach()

set(runtime_path "${prefix}/${LIBDIR}")
if(LIBRARY_PATH)
  string(APPEND runtime_path ":${LIBRARY_PATH}")
endif()
set(run_env ${CMAKE_COMMAND} -E env LD_LIBRARY_PATH=${runtime_path} --unset=APDESC_ROOT)

# 1. CMake: find_package(apdesc) and the imported targets.
set(configure ${CMAKE_COMMAND} -S ${CONSUMER_DIR} -B ${WORK_DIR}/cmake -G ${GENERATOR}
  -DCMAKE_MAKE_PROGRAM=${MAKE_PROGRAM} -DCMAKE_PREFIX_PATH=${prefix}
  -DCMAKE_BUILD_TYPE=Debug "-DCMAKE_C_FLAGS=${C_FLAGS_TEXT}" "-DCMAKE_EXE_LINKER_FLAGS=${LINKER_FLAGS_TEXT}")
if(TOOLCHAIN_FILE)
  list(APPEND configure -DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN_FILE})
else()
  list(APPEND configure -DCMAKE_C_COMPILER=${C_COMPILER})
endif()
run("configuring the find_package consumer" ${configure})
run("building the find_package consumer" ${CMAKE_COMMAND} --build ${WORK_DIR}/cmake)
run("running the find_package consumer" ${run_env} ${EMULATOR} ${WORK_DIR}/cmake/consumer)
message(STATUS "find_package: ${run_output}")

# 2. pkg-config, looking at the installed .pc files only.
execute_process(COMMAND ${CMAKE_COMMAND} -E env PKG_CONFIG_LIBDIR=${prefix}/${LIBDIR}/pkgconfig
  PKG_CONFIG_PATH= ${PKG_CONFIG} --cflags --libs apdesc-sim apdesc
  RESULT_VARIABLE rc OUTPUT_VARIABLE flags ERROR_VARIABLE err OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "pkg-config apdesc-sim apdesc failed: ${err}")
endif()
separate_arguments(flags UNIX_COMMAND "${flags}")
run("building the pkg-config consumer" ${C_COMPILER} ${C_FLAGS} -std=c99 -Wall -Wextra -Wpedantic
  -Werror ${CONSUMER_DIR}/consumer.c -o ${WORK_DIR}/consumer-pc ${flags} ${LINKER_FLAGS})
run("running the pkg-config consumer" ${run_env} ${EMULATOR} ${WORK_DIR}/consumer-pc)
message(STATUS "pkg-config (${flags}): ${run_output}")

# 3. The installed tool: it runs with the installed library, lays out a
# simulated AP and reads it, and prints the completion it was installed with.
if(NOT TOOL)
  return()
endif()
set(tool ${run_env} ${EMULATOR} ${prefix}/${BINDIR}/apdesc)
run("apdesc --version" ${tool} --version)
file(REAL_PATH ${prefix}/${LIBDIR}/libapdesc.so.${VERSION} installed_library)
if(NOT run_output MATCHES "^apdesc ${VERSION}\n" OR
   NOT run_output MATCHES "\nlibrary: libapdesc ${VERSION}, ${installed_library}\n")
  message(FATAL_ERROR "the installed apdesc does not run with ${installed_library}:\n${run_output}")
endif()
set(ap ${WORK_DIR}/ap)
run("apdesc sim create" ${tool} sim create ${ap} --model VN-505 --serial VN5050001)
run("apdesc show" ${tool} --root ${ap} show)
run("apdesc inventory get" ${tool} --root ${ap} inventory get mfg serial)
if(NOT run_output STREQUAL "VN5050001\n")
  message(FATAL_ERROR "the installed apdesc reads the serial number as \"${run_output}\"")
endif()
foreach(shell bash zsh)
  if(shell STREQUAL "bash")
    set(script ${prefix}/${DATADIR}/bash-completion/completions/apdesc)
  else()
    set(script ${prefix}/${DATADIR}/zsh/site-functions/_apdesc)
  endif()
  run("apdesc completion ${shell}" ${tool} completion ${shell})
  file(READ ${script} installed)
  if(NOT installed STREQUAL run_output)
    message(FATAL_ERROR "${script} is not what the installed apdesc prints for ${shell}")
  endif()
endforeach()
message(STATUS "installed apdesc: runs, lays out and reads a simulated AP, completion as installed")
