# cmake/check_layer_calls.cmake stops the library's link when a layer calls
# a layer it may not use, and lets it through when the layer may.
#   -DCOMPILER=... -DNM=... -DSOURCE_DIR=... -DWORK_DIR=...
cmake_minimum_required(VERSION 3.25)

file(MAKE_DIRECTORY ${WORK_DIR})
file(WRITE ${WORK_DIR}/low.c "int low_answer(void) { return 42; }\n")
file(WRITE ${WORK_DIR}/high.c "int low_answer(void);\nint high_answer(void) { return low_answer(); }\n")
foreach(layer low high)
  execute_process(COMMAND ${COMPILER} -c ${WORK_DIR}/${layer}.c -o ${WORK_DIR}/${layer}.o
    RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "cannot compile ${layer}.c")
  endif()
endforeach()

# check(USES_OF_HIGH RC_OUT LOG_OUT)
function(check uses rc_out log_out)
  execute_process(COMMAND ${CMAKE_COMMAND} -DNM=${NM} -DLAYERS=low|high
    -DOBJECTS_low=${WORK_DIR}/low.o -DOBJECTS_high=${WORK_DIR}/high.o
    -DUSES_low= -DUSES_high=${uses}
    -P ${SOURCE_DIR}/cmake/check_layer_calls.cmake
    RESULT_VARIABLE rc OUTPUT_VARIABLE log ERROR_VARIABLE log)
  set(${rc_out} ${rc} PARENT_SCOPE)
  set(${log_out} "${log}" PARENT_SCOPE)
endfunction()

check("" rc log)
if(rc EQUAL 0 OR NOT log MATCHES "high \\(high.o\\) uses low_answer of low")
  message(FATAL_ERROR "a call into a layer the caller may not use passed:\n${log}")
endif()
check("low" rc log)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "a call into a layer the caller may use failed:\n${log}")
endif()
message(STATUS "a forbidden call stops the link, an allowed one does not")
