# The manual page apdesc(1): man finds nothing to warn about (with every
# groff warning on, "w"), and it has a subsection for every command the tool
# takes (as `apdesc completion commands` lists them) that names every option
# of that command.
#   cmake -DMAN= -DCOL= -DPAGE= -DTOOL= -DEMULATOR=a|b -P check_man_page.cmake
cmake_minimum_required(VERSION 3.25)
string(REPLACE "|" ";" EMULATOR "${EMULATOR}")

execute_process(COMMAND ${CMAKE_COMMAND} -E env LC_ALL=C.UTF-8 MANWIDTH=80
  ${MAN} --warnings=w -E UTF-8 -l ${PAGE}
  RESULT_VARIABLE rc OUTPUT_QUIET ERROR_VARIABLE warnings)
if(NOT rc EQUAL 0 OR NOT warnings STREQUAL "")
  message(FATAL_ERROR "man --warnings on ${PAGE} (${rc}):\n${warnings}")
endif()

# The page as text: subsection headings stand three spaces in.
execute_process(COMMAND ${CMAKE_COMMAND} -E env LC_ALL=C MANWIDTH=200 ${MAN} -E ascii -l ${PAGE}
  COMMAND ${COL} -bx
  RESULT_VARIABLE rc OUTPUT_VARIABLE text ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "man -l ${PAGE} failed (${rc}): ${err}")
endif()
execute_process(COMMAND ${EMULATOR} ${TOOL} completion commands
  RESULT_VARIABLE rc OUTPUT_VARIABLE commands ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "apdesc completion commands failed (${rc}): ${err}")
endif()

# Sections: the text between a heading and the next one.
string(REPLACE ";" "," text "${text}")
string(REPLACE "\n" ";" lines "${text}")
set(section)
foreach(line IN LISTS lines)
  if(line MATCHES "^   ([a-z].*)$")
    set(section ${CMAKE_MATCH_1})
    string(REPLACE " " "_" key "${section}")
    set(body_${key} "")
  elseif(line MATCHES "^[A-Z]")
    set(section)
  elseif(section)
    string(REPLACE " " "_" key "${section}")
    string(APPEND body_${key} " ${line} ")
  endif()
endforeach()

# Options of the tool itself are global; every other one a command adds to
# those of its parent must be named in its subsection. Commands with subcommands of their own
# (sim, inventory) need none, and ccode and regdomain are documented with
# the subcommand they stand for.
string(REPLACE "\n" ";" command_lines "${commands}")
set(global_options)
set(problems)
foreach(entry IN LISTS command_lines)
  if(entry STREQUAL "")
    continue()
  endif()
  string(REPLACE "\t" ";" fields "${entry}")
  list(GET fields 0 path)
  list(GET fields 2 options)
  string(REPLACE " " ";" options "${options}")
  if(path STREQUAL "")
    set(global_options ${options})
    continue()
  endif()
  string(REPLACE " " "_" key "${path}")
  string(FIND "${commands}" "\n${path} " has_subcommands)
  if(NOT has_subcommands EQUAL -1)
    continue()
  endif()
  if(NOT DEFINED body_${key})
    list(APPEND problems "no subsection \"${path}\"")
    continue()
  endif()
  # The options of the parent command, which this one takes too.
  string(REGEX REPLACE " [^ ]+$" "" parent "${path}")
  set(parent_options ${global_options})
  if(NOT parent STREQUAL path)
    string(REGEX MATCH "\n${parent}\t[^\t]*\t[^\n]*" parent_entry "\n${commands}")
    string(REGEX REPLACE "^.*\t" "" parent_entry "${parent_entry}")
    string(REPLACE " " ";" parent_options "${parent_entry}")
  endif()
  foreach(option IN LISTS options)
    if(option IN_LIST global_options OR option IN_LIST parent_options)
      continue()
    endif()
    string(REPLACE "=" "" option "${option}")
    string(REPLACE "," ";" names "${option}")
    foreach(name IN LISTS names)
      string(REGEX REPLACE "([][+*.?^$()])" "\\\\\\1" pattern "${name}")
      if(NOT body_${key} MATCHES "[^-a-z0-9]${pattern}[^-a-z0-9]")
        list(APPEND problems "\"${path}\" does not name ${name}")
      endif()
    endforeach()
  endforeach()
endforeach()
foreach(section EXIT_STATUS JSON_OUTPUT GLOBAL_OPTIONS SHELL_COMPLETION)
  string(REPLACE "_" " " title "${section}")
  if(NOT text MATCHES "\n${title}\n")
    list(APPEND problems "no section ${title}")
  endif()
endforeach()
if(problems)
  string(REPLACE ";" "\n  " problems "${problems}")
  message(FATAL_ERROR "${PAGE}:\n  ${problems}")
endif()
message(STATUS "${PAGE}: no warnings, every command and option documented")
