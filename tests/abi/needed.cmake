# apdesc_needed_test(NAME TARGET ALLOWED): the test NAME that the shared
# library of TARGET, which C programs link, NEEDs no library but those that
# ALLOWED names (comma-separated) and references no C++ runtime symbol
# (check_needed.cmake). In a sanitizer build only the symbols are checked.
function(apdesc_needed_test name target allowed)
  if(CMAKE_C_FLAGS MATCHES "-fsanitize" OR CMAKE_SHARED_LINKER_FLAGS MATCHES "-fsanitize")
    set(sanitized ON)
  else()
    set(sanitized OFF)
  endif()
  add_test(NAME ${name} COMMAND ${CMAKE_COMMAND} -DREADELF=${CMAKE_READELF} -DNM=${CMAKE_NM}
    -DLIBRARY=$<TARGET_FILE:${target}> -DALLOWED=${allowed} -DSANITIZED=${sanitized}
    -P ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/check_needed.cmake)
endfunction()
