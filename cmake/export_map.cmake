# The library's version script: cmake/apdesc.map with the names of the row
# lists put in, written into the build tree as APDESC_EXPORT_MAP. The rows are
# read again whenever a list changes.
set(APDESC_TYPE_QUERY_LIST ${CMAKE_CURRENT_SOURCE_DIR}/include/apdesc_type_queries.def)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
  ${APDESC_TYPE_QUERY_LIST} ${CMAKE_CURRENT_SOURCE_DIR}/cmake/apdesc.map)

file(STRINGS ${APDESC_TYPE_QUERY_LIST} rows REGEX "^APDESC_(FLAG|RECORD)_QUERY\\(")
set(APDESC_TYPE_QUERY_EXPORTS)
foreach(row IN LISTS rows)
  if(NOT row MATCHES "^APDESC_[A-Z]+_QUERY\\(([A-Za-z0-9_]+)")
    message(FATAL_ERROR "${APDESC_TYPE_QUERY_LIST}: cannot read the row ${row}")
  endif()
  string(APPEND APDESC_TYPE_QUERY_EXPORTS "${CMAKE_MATCH_1}; ")
endforeach()
if(NOT APDESC_TYPE_QUERY_EXPORTS)
  message(FATAL_ERROR "${APDESC_TYPE_QUERY_LIST} has no rows")
endif()
set(APDESC_EXPORT_MAP ${CMAKE_CURRENT_BINARY_DIR}/apdesc.map)
configure_file(${CMAKE_CURRENT_SOURCE_DIR}/cmake/apdesc.map ${APDESC_EXPORT_MAP} @ONLY)
