# The library's layers. Each subsystem, and internal/, is an object library
# whose sources see the public headers, their own private headers and those
# of the layers they may use, and nothing else: a layer's headers are reached
# through a directory of the build tree that holds only that layer's folder,
# so a source that includes a header of a layer it may not use fails to
# compile ("No such file or directory").
#
#   apdesc_layer(NAME [USES LAYER...] SOURCES FILE...)
#
# defines apdesc_NAME (the object library, linked into libapdesc.so) and
# apdesc_NAME_headers (what a user of the layer sees: its headers and, since
# those may include them, the headers of the layers it uses). The global
# property APDESC_LAYERS lists the object libraries in order of definition.

function(apdesc_layer name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "USES;SOURCES")
  set(view ${PROJECT_BINARY_DIR}/layers/${name})
  file(MAKE_DIRECTORY ${view})
  file(CREATE_LINK ${PROJECT_SOURCE_DIR}/${name} ${view}/${name} SYMBOLIC)

  add_library(apdesc_${name}_headers INTERFACE)
  target_include_directories(apdesc_${name}_headers INTERFACE ${view})
  foreach(used IN LISTS arg_USES)
    if(NOT TARGET apdesc_${used}_headers)
      message(FATAL_ERROR "layer ${name} uses ${used}, which is not defined before it")
    endif()
    target_link_libraries(apdesc_${name}_headers INTERFACE apdesc_${used}_headers)
  endforeach()

  add_library(apdesc_${name} OBJECT ${arg_SOURCES})
  target_link_libraries(apdesc_${name} PRIVATE apdesc_${name}_headers apdesc_build_options)
  set_target_properties(apdesc_${name} PROPERTIES
    C_VISIBILITY_PRESET hidden
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON)
  set_property(GLOBAL APPEND PROPERTY APDESC_LAYERS apdesc_${name})
  set_property(GLOBAL PROPERTY APDESC_LAYER_USES_${name} ${arg_USES})
endfunction()

# apdesc_header_view(NAME BASE FILE...): layers/NAME, a directory of the
# build tree that holds only the given files of the source folder BASE, each
# at its path under BASE: the include path of the users of a few headers of
# a folder whose other headers they may not include.
function(apdesc_header_view name base)
  set(view ${PROJECT_BINARY_DIR}/layers/${name})
  file(REMOVE_RECURSE ${view})
  foreach(file IN LISTS ARGN)
    get_filename_component(dir ${view}/${file} DIRECTORY)
    file(MAKE_DIRECTORY ${dir})
    file(CREATE_LINK ${PROJECT_SOURCE_DIR}/${base}/${file} ${view}/${file} SYMBOLIC)
  endforeach()
endfunction()

# apdesc_check_layer_calls(TARGET): before TARGET links the layers' objects,
# cmake/check_layer_calls.cmake checks that each calls only what it may use.
function(apdesc_check_layer_calls target)
  get_property(layers GLOBAL PROPERTY APDESC_LAYERS)
  set(args)
  set(names)
  foreach(layer_target IN LISTS layers)
    string(REGEX REPLACE "^apdesc_" "" layer ${layer_target})
    list(APPEND names ${layer})
    get_property(uses GLOBAL PROPERTY APDESC_LAYER_USES_${layer})
    string(REPLACE ";" "|" uses "${uses}")
    list(APPEND args "-DOBJECTS_${layer}=$<JOIN:$<TARGET_OBJECTS:${layer_target}>,|>"
                     "-DUSES_${layer}=${uses}")
  endforeach()
  string(REPLACE ";" "|" names "${names}")
  add_custom_command(TARGET ${target} PRE_LINK
    COMMAND ${CMAKE_COMMAND} -DNM=${CMAKE_NM} -DLAYERS=${names} ${args}
            -P ${PROJECT_SOURCE_DIR}/cmake/check_layer_calls.cmake
    VERBATIM)
endfunction()

# apdesc_link_objects(TARGET LAYER SOURCE...): links the objects that the
# library is made of for those sources of a layer into a program (a test, a
# benchmark), so that it can call what the library keeps private, and gives
# it the layer's headers. The program still gets everything else from
# libapdesc.so; what these objects export (crc32, say) the program's own copy
# answers, for the library too.
function(apdesc_link_objects target layer)
  foreach(source IN LISTS ARGN)
    if(NOT EXISTS ${PROJECT_SOURCE_DIR}/${layer}/${source})
      message(FATAL_ERROR "apdesc_link_objects: no ${layer}/${source}")
    endif()
    string(REPLACE "." "\\." pattern "/${source}")
    target_sources(${target} PRIVATE
      "$<FILTER:$<TARGET_OBJECTS:apdesc_${layer}>,INCLUDE,${pattern}\\.[^/]*$>")
  endforeach()
  target_link_libraries(${target} PRIVATE apdesc_${layer}_headers)
endfunction()
