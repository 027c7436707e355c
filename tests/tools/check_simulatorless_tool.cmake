# The tool of a build without the simulator (preset nosim, ./run test): it
# needs no libapdesc_sim and carries no `sim` commands.
#   -DREADELF=... -DNM=... -DTOOL=...
cmake_minimum_required(VERSION 3.25)

execute_process(COMMAND ${READELF} -d ${TOOL} OUTPUT_VARIABLE dynamic RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${READELF} -d ${TOOL} failed")
endif()
string(REGEX MATCHALL "\\(NEEDED\\)[^\n]*\\[([^]\n]+)\\]" needed "${dynamic}")
if(NOT needed MATCHES "libapdesc\\.so")
  message(FATAL_ERROR "${TOOL} does not need libapdesc:\n${dynamic}")
endif()
if(needed MATCHES "libapdesc_sim")
  message(FATAL_ERROR "${TOOL} of a build without the simulator needs libapdesc_sim:\n${dynamic}")
endif()

execute_process(COMMAND ${NM} -C ${TOOL} OUTPUT_VARIABLE symbols RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${NM} -C ${TOOL} failed")
endif()
if(symbols MATCHES "add_sim_commands")
  message(FATAL_ERROR "${TOOL} of a build without the simulator carries the sim commands")
endif()
message(STATUS "${TOOL}: no libapdesc_sim and no sim commands")
