# Runs a program with its standard output into a file, for build rules that
# make a file from what a program prints.
#   cmake -DCOMMAND=PROGRAM|ARG|... -DOUTPUT=FILE [-DINPUT=FILE] -P run_to_file.cmake
# The words of COMMAND are separated by "|". INPUT, when given, is the
# program's standard input. The file is written only when the program
# succeeds.
string(REPLACE "|" ";" command "${COMMAND}")
if(NOT command OR NOT OUTPUT)
  message(FATAL_ERROR "usage: cmake -DCOMMAND=PROGRAM|ARG|... -DOUTPUT=FILE [-DINPUT=FILE] -P run_to_file.cmake")
endif()
set(input)
if(INPUT)
  set(input INPUT_FILE ${INPUT})
endif()
execute_process(COMMAND ${command} ${input} OUTPUT_FILE ${OUTPUT}.tmp
  RESULT_VARIABLE rc ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  file(REMOVE ${OUTPUT}.tmp)
  message(FATAL_ERROR "${command} failed (${rc}): ${err}")
endif()
file(RENAME ${OUTPUT}.tmp ${OUTPUT})
