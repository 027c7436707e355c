# apdesc_needed_test(NAME TARGET [ALLOWED ALLOWED_NAMES]): the test NAME
# that the shared library of TARGET, which C programs link, references no
# C++ runtime symbol and NEEDs only the libraries that the regular
# expression ALLOWED matches, ALLOWED_NAMES in words (without them, libc and
# libmbedcrypto, as libapdesc: check_needed.cmake). In a sanitizer build
# only the symbols are checked.
function(apdesc_needed_test name target)
  if(CMAKE_C_FLAGS MATCHES "-fsanitize" OR CMAKE_SHARED_LINKER_FLAGS MATCHES "-fsanitize")
    set(sanitized ON)
  else()
    set(sanitized OFF)
  endif()
  set(allowed)
  if(ARGC GREATER 2)
    set(allowed "-DALLOWED=${ARGV2}" "-DALLOWED_NAMES=${ARGV3}")
  endif()
  add_test(NAME ${name} COMMAND ${CMAKE_COMMAND} -DREADELF=${CMAKE_READELF} -DNM=${CMAKE_NM}
    -DLIBRARY=$<TARGET_FILE:${target}> -DSANITIZED=${sanitized} ${allowed}
    -P ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/check_needed.cmake)
endfunction()

# The Linux board's platform library, which the board's C daemons link
# beside libapdesc: libapdesc and libc only.
function(apdesc_linux_needed_test)
  apdesc_needed_test(abi_linux_needed apdesc_linux "^(libapdesc\\.so\\.1|libc\\.so\\.[0-9]+)$"
    "libapdesc and libc")
endfunction()
