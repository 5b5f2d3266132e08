# cmake -DFAIL_REGEX=<regex> -P run_checked.cmake -- <command...>
# Runs the command with its output shown, and fails when the command fails or
# prints a line matching FAIL_REGEX (-Xcheck:jni only prints what it finds).
set(command "")
set(seen_separator OFF)
math(EXPR last "${CMAKE_ARGC} - 1")
foreach(i RANGE 1 ${last})
  if(seen_separator)
    list(APPEND command "${CMAKE_ARGV${i}}")
  elseif(CMAKE_ARGV${i} STREQUAL "--")
    set(seen_separator ON)
  endif()
endforeach()
if(NOT command)
  message(FATAL_ERROR "usage: cmake -DFAIL_REGEX=<regex> -P run_checked.cmake -- <command...>")
endif()

execute_process(COMMAND ${command} RESULT_VARIABLE rc OUTPUT_VARIABLE out ECHO_OUTPUT_VARIABLE)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "exited with ${rc}")
endif()
if(FAIL_REGEX AND out MATCHES "${FAIL_REGEX}")
  message(FATAL_ERROR "the output holds \"${CMAKE_MATCH_0}\"")
endif()
