cmake_minimum_required(VERSION 3.25)

# Which private headers each layer of the library can include, against the
# layering of the library: every other include must fail to compile.
# The tool's include path (-DTOOL_INCLUDES, when the build has the tool) is
# held to its own rule below.
#   -DCOMPILER=... -DLAYERS=apdesc_a|apdesc_b|... -DINCLUDES_<layer>=dir|dir
#   [-DTOOL_INCLUDES=dir|dir] -DSOURCE_DIR=... -DWORK_DIR=...

# The folders of the tree whose headers a layer may include besides its own
# and the public headers.
set(may_internal "")
set(may_catalogue internal)
set(may_inventory internal)
set(may_flash catalogue inventory internal)
set(may_regulatory internal)
set(may_identity catalogue regulatory internal)
# One file of each folder; platform/ and tools/ are never the library's.
set(folders catalogue inventory flash regulatory identity internal platform/sim tools/apdesc)

string(REPLACE "|" ";" layers "${LAYERS}")
file(MAKE_DIRECTORY ${WORK_DIR})

# compiles(LAYER SOURCE_TEXT OUT): whether the text compiles in the layer.
function(compiles layer text out)
  string(REPLACE "|" ";" dirs "${INCLUDES_${layer}}")
  list(TRANSFORM dirs PREPEND "-I")
  file(WRITE ${WORK_DIR}/${layer}.cpp "${text}")
  execute_process(COMMAND ${COMPILER} -std=c++20 -fsyntax-only ${dirs} ${WORK_DIR}/${layer}.cpp
    RESULT_VARIABLE rc OUTPUT_VARIABLE log ERROR_VARIABLE log)
  if(rc EQUAL 0)
    set(${out} TRUE PARENT_SCOPE)
  else()
    set(${out} FALSE PARENT_SCOPE)
  endif()
  set(compile_log "${log}" PARENT_SCOPE)
endfunction()

set(problems)
set(checked 0)
foreach(target IN LISTS layers)
  string(REGEX REPLACE "^apdesc_" "" layer ${target})
  if(NOT DEFINED may_${layer})
    list(APPEND problems "layer ${layer} is not in this check's table")
    continue()
  endif()
  foreach(folder IN LISTS folders)
    file(GLOB headers RELATIVE ${SOURCE_DIR} ${SOURCE_DIR}/${folder}/*.hpp ${SOURCE_DIR}/${folder}/*.cpp)
    list(GET headers 0 probe)
    if(folder STREQUAL layer OR folder IN_LIST may_${layer})
      set(want TRUE)
    else()
      set(want FALSE)
    endif()
    compiles(${layer} "#if !__has_include(\"${probe}\")\n#error not found\n#endif\n" seen)
    math(EXPR checked "${checked} + 1")
    if(want AND NOT seen)
      list(APPEND problems "layer ${layer} cannot include ${probe}, which it may use")
    elseif(seen AND NOT want)
      list(APPEND problems "layer ${layer} can include ${probe}, which it may not use")
    endif()
  endforeach()
endforeach()

# A forbidden include is a compile error; the same include compiles where
# it is allowed.
compiles(catalogue "#include \"flash/flash.hpp\"\n" ok)
if(ok OR NOT compile_log MATCHES "flash/flash.hpp")
  list(APPEND problems "the catalogue layer compiled an include of flash/flash.hpp")
endif()
compiles(flash "#include \"flash/flash.hpp\"\n#include \"catalogue/catalogue.hpp\"\n" ok)
if(NOT ok)
  list(APPEND problems "the flash layer failed to compile its own and the catalogue's headers:\n${compile_log}")
endif()

# The tool: the public headers, internal/, the catalogue's record checks,
# the simulation's public header and its own, and nothing else of the tree.
if(DEFINED TOOL_INCLUDES)
  set(INCLUDES_tool "${TOOL_INCLUDES}")
  set(tool_may apdesc.h apdesc_platform.h internal/bytes.hpp internal/listing.hpp
      catalogue/record_checks.hpp apdesc_sim.hpp cli.hpp)
  set(tool_may_not catalogue/catalogue.hpp catalogue/model_names.hpp flash/flash.hpp
      inventory/inventory.hpp regulatory/countryCode.cpp identity/identity.hpp
      apdesc_sim_country.hpp apdesc_sim_log.hpp platform/sim/apdesc_sim.hpp)
  foreach(probe IN LISTS tool_may tool_may_not)
    # A probe of a file that is gone would pass for a forbidden one.
    if(NOT EXISTS ${SOURCE_DIR}/${probe} AND NOT EXISTS ${SOURCE_DIR}/platform/sim/${probe}
       AND NOT EXISTS ${SOURCE_DIR}/include/${probe} AND NOT EXISTS ${SOURCE_DIR}/tools/apdesc/${probe})
      list(APPEND problems "the tool's probe ${probe} names no file of the tree")
      continue()
    endif()
    compiles(tool "#if !__has_include(\"${probe}\")\n#error not found\n#endif\n" seen)
    math(EXPR checked "${checked} + 1")
    if(probe IN_LIST tool_may AND NOT seen)
      list(APPEND problems "the tool cannot include ${probe}, which it may use")
    elseif(seen AND probe IN_LIST tool_may_not)
      list(APPEND problems "the tool can include ${probe}, which it may not use")
    endif()
  endforeach()
  compiles(tool "#include \"flash/flash.hpp\"\n" ok)
  if(ok OR NOT compile_log MATCHES "flash/flash.hpp")
    list(APPEND problems "the tool compiled an include of flash/flash.hpp")
  endif()
  compiles(tool "#include \"catalogue/record_checks.hpp\"\n#include \"internal/listing.hpp\"\n" ok)
  if(NOT ok)
    list(APPEND problems "the tool failed to compile the record checks' and internal/'s headers:\n${compile_log}")
  endif()
endif()

if(problems)
  list(JOIN problems "\n  " text)
  message(FATAL_ERROR "layering:\n  ${text}")
endif()
message(STATUS "${checked} layer and folder pairs as the layering allows them")
