# Checks the link graph that `cmake --graphviz` draws of the programs' build:
# no library in FREE_LIBRARIES reaches the sensor bus, while the programs that
# own the bus still do (so that a graph the check cannot read fails it too).
#
#   cmake -DSOURCE_DIR=... -DWORK_DIR=... -P check_link_graph.cmake
cmake_minimum_required(VERSION 3.20)

set(BUS sensorbus)
set(FREE_LIBRARIES kvcommon kvconfig kvformats kvnet kvclient kvmqtt_core kvserver_core)
set(BUS_USERS kvserver kvpage kvprobe kvstation)

file(REMOVE_RECURSE "${WORK_DIR}")
execute_process(
  COMMAND "${CMAKE_COMMAND}" -S "${SOURCE_DIR}" -B "${WORK_DIR}" -DBUILD_TESTING=OFF
          "--graphviz=${WORK_DIR}/graph/links.dot"
  RESULT_VARIABLE configured OUTPUT_QUIET ERROR_VARIABLE errors)
if(NOT configured EQUAL 0)
  message(FATAL_ERROR "configuring for the graph failed:\n${errors}")
endif()

# Each edge line ends in a comment that names both ends: // FROM -> TO
file(STRINGS "${WORK_DIR}/graph/links.dot" edges REGEX "// [^ ]+ -> [^ ]+")
set(targets "")
foreach(edge IN LISTS edges)
  string(REGEX MATCH "// ([^ ]+) -> ([^ ]+)" _ "${edge}")
  string(MAKE_C_IDENTIFIER "${CMAKE_MATCH_1}" from)
  list(APPEND "links_${from}" "${CMAKE_MATCH_2}")
  list(APPEND targets "${CMAKE_MATCH_1}" "${CMAKE_MATCH_2}")
endforeach()

# The path from start to the bus ("a -> b -> sensorbus"), or empty.
function(path_to_bus start result)
  set(queue "${start}")
  set(seen "${start}")
  string(MAKE_C_IDENTIFIER "${start}" id)
  set("path_${id}" "${start}")
  while(queue)
    list(POP_FRONT queue node)
    string(MAKE_C_IDENTIFIER "${node}" node_id)
    foreach(next IN LISTS "links_${node_id}")
      if(next IN_LIST seen)
        continue()
      endif()
      list(APPEND seen "${next}")
      string(MAKE_C_IDENTIFIER "${next}" next_id)
      set("path_${next_id}" "${path_${node_id}} -> ${next}")
      if(next STREQUAL BUS)
        set(${result} "${path_${next_id}}" PARENT_SCOPE)
        return()
      endif()
      list(APPEND queue "${next}")
    endforeach()
  endwhile()
  set(${result} "" PARENT_SCOPE)
endfunction()

set(failures "")
foreach(library IN LISTS FREE_LIBRARIES)
  if(NOT library IN_LIST targets)
    string(APPEND failures "  ${library} is not in the graph\n")
    continue()
  endif()
  path_to_bus(${library} path)
  if(path)
    string(APPEND failures "  ${path}\n")
  endif()
endforeach()
foreach(user IN LISTS BUS_USERS)
  path_to_bus(${user} path)
  if(NOT path)
    string(APPEND failures "  ${user} does not reach ${BUS}: the graph was not read\n")
  endif()
endforeach()
if(failures)
  message(FATAL_ERROR "link graph:\n${failures}")
endif()
message(STATUS "no path to ${BUS} from: ${FREE_LIBRARIES}")
