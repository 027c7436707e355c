# The library needs no C++ runtime: its NEEDED entries are libc and
# libmbedcrypto only, and it references no C++ symbol nor anything of the C++
# support libraries. A sanitizer build NEEDs the sanitizer runtimes and what
# they pull in, so there only the symbols are checked. Another library of the
# project that must link no C++ runtime names its own NEEDED entries: ALLOWED,
# one regular expression, and ALLOWED_NAMES, the same in words.
#   cmake -DREADELF=... -DNM=... -DLIBRARY=... [-DSANITIZED=ON]
#         [-DALLOWED=REGEX -DALLOWED_NAMES=TEXT] -P check_needed.cmake
if(NOT DEFINED ALLOWED)
  set(ALLOWED "^(libc|libmbedcrypto)\\.so\\.[0-9]+$")
  set(ALLOWED_NAMES "libc and libmbedcrypto")
endif()
set(failures)

execute_process(COMMAND ${READELF} -d -W ${LIBRARY}
  OUTPUT_VARIABLE dynamic RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${READELF} -d ${LIBRARY} failed")
endif()
string(REGEX MATCHALL "\\(NEEDED\\)[^\n]*\\[[^]\n]*\\]" entries "${dynamic}")
set(needed)
foreach(entry IN LISTS entries)
  string(REGEX REPLACE ".*\\[([^]]*)\\]" "\\1" lib "${entry}")
  list(APPEND needed ${lib})
  if(NOT lib MATCHES "${ALLOWED}" AND NOT SANITIZED)
    list(APPEND failures "NEEDED ${lib}")
  endif()
endforeach()
if(NOT needed MATCHES "(^|;)libc\\.so")
  list(APPEND failures "libc is not NEEDED")
endif()

execute_process(COMMAND ${NM} -D --undefined-only ${LIBRARY}
  OUTPUT_VARIABLE undefined RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${NM} -D --undefined-only ${LIBRARY} failed")
endif()
string(REPLACE "\n" ";" lines "${undefined}")
foreach(line IN LISTS lines)
  string(REGEX REPLACE "^.* ([^ ]+)$" "\\1" name "${line}")
  string(REGEX REPLACE "@.*" "" name "${name}")
  # C++ names, the C++ ABI and unwinder (libc's __cxa_atexit and
  # __cxa_finalize aside) and libstdc++'s symbol versions.
  if(name MATCHES "^_Z|^__gxx_|^_Unwind_|^__cxa_" AND NOT name MATCHES "^__cxa_(atexit|finalize)$")
    list(APPEND failures "undefined ${name}")
  elseif(line MATCHES "@(GLIBCXX|CXXABI)_")
    list(APPEND failures "undefined ${line}")
  endif()
endforeach()

string(REPLACE ";" " " needed "${needed}")
if(failures)
  list(JOIN failures "\n  " text)
  message(FATAL_ERROR "${LIBRARY} (NEEDED: ${needed}) depends on more than ${ALLOWED_NAMES}:\n  ${text}")
endif()
if(SANITIZED)
  message(STATUS "NEEDED: ${needed} (a sanitizer build: not checked); no C++ runtime symbol referenced")
else()
  message(STATUS "NEEDED: ${needed}; no C++ runtime symbol referenced")
endif()
