# The ABI baseline's normalisation (tests/abi/normalise_abi.py) loses
# nothing abidiff compares and is settled: abidw's dump of the library and
# its normalised form are the same ABI to abidiff, and normalising again
# changes no byte.
#   -DABIDW=... -DABIDIFF=... -DPYTHON=... -DLIBRARY=... -DHEADERS=... -DSCRIPT=... -DWORK_DIR=...
cmake_minimum_required(VERSION 3.25)

file(MAKE_DIRECTORY ${WORK_DIR})
set(raw ${WORK_DIR}/abidw.abi)
set(once ${WORK_DIR}/normalised.abi)
set(twice ${WORK_DIR}/normalised-again.abi)
execute_process(COMMAND ${ABIDW} --headers-dir ${HEADERS} --drop-private-types --no-show-locs
  --no-corpus-path --no-comp-dir-path --type-id-style hash --out-file ${raw} ${LIBRARY}
  RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "abidw failed on ${LIBRARY}")
endif()
foreach(step "${raw};${once}" "${once};${twice}")
  execute_process(COMMAND ${PYTHON} ${SCRIPT} ${step} RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${SCRIPT} ${step} failed")
  endif()
endforeach()
execute_process(COMMAND ${ABIDIFF} ${raw} ${once} RESULT_VARIABLE rc OUTPUT_VARIABLE log
  ERROR_VARIABLE log)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the normalised dump is another ABI than abidw's:\n${log}")
endif()
file(READ ${once} first)
file(READ ${twice} second)
if(NOT first STREQUAL second)
  message(FATAL_ERROR "normalising ${once} again changed it")
endif()
message(STATUS "the normalised dump is abidw's ABI, and settled")
