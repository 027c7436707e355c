# The tool carries its C++ runtime: it NEEDs neither libstdc++ nor libgcc_s,
# and no symbol of theirs is left for the loader to find. A shared library
# of the process that needed them (the platform's, libapdesc) would load a
# second runtime beside the tool's own, and the start-up it saves. libm, a
# part of the C library, is not judged: the s390x and ppc32 links keep it.
#   -DREADELF=... -DNM=... -DTOOL=...
cmake_minimum_required(VERSION 3.25)

execute_process(COMMAND ${READELF} -d -W ${TOOL} OUTPUT_VARIABLE dynamic RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${READELF} -d ${TOOL} failed")
endif()
string(REGEX MATCHALL "\\(NEEDED\\)[^\n]*\\[[^]\n]*\\]" entries "${dynamic}")
set(failures)
foreach(entry IN LISTS entries)
  string(REGEX REPLACE ".*\\[([^]]*)\\]" "\\1" lib "${entry}")
  if(lib MATCHES "^lib(stdc\\+\\+|gcc_s)\\.so")
    list(APPEND failures "NEEDED ${lib}")
  endif()
endforeach()

execute_process(COMMAND ${NM} -D --undefined-only ${TOOL} OUTPUT_VARIABLE undefined RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${NM} -D --undefined-only ${TOOL} failed")
endif()
string(REGEX MATCHALL "[^ \n]+@(GLIBCXX|CXXABI|GCC)_[^\n]*" runtime "${undefined}")
foreach(symbol IN LISTS runtime)
  list(APPEND failures "undefined ${symbol}")
endforeach()

if(failures)
  list(JOIN failures "\n  " text)
  message(FATAL_ERROR "${TOOL} depends on a shared C++ runtime:\n  ${text}")
endif()
message(STATUS "${TOOL}: its C++ runtime linked in")
