# cmake -DSOURCE_DIR=<source tree> -P jdk_latest.cmake
# Runs the jdk-latest workflow in the newest JDK of 22 or later: the one
# STELLIX_JDK_LATEST names, else the newest with a javac in /usr/lib/jvm.
# Prints "no JDK 22 or later" (the test's skip line) where there is none.
set(best "")
set(best_major 0)
if(DEFINED ENV{STELLIX_JDK_LATEST})
  set(candidates "$ENV{STELLIX_JDK_LATEST}/release")
else()
  file(GLOB candidates /usr/lib/jvm/*/release)
endif()
foreach(release IN LISTS candidates)
  cmake_path(GET release PARENT_PATH home)
  if(NOT EXISTS ${home}/bin/javac OR NOT EXISTS ${release})
    continue()
  endif()
  file(STRINGS ${release} line REGEX "^JAVA_VERSION=")
  if(line MATCHES "^JAVA_VERSION=\"([0-9]+)" AND CMAKE_MATCH_1 GREATER best_major)
    set(best_major ${CMAKE_MATCH_1})
    file(REAL_PATH ${home} best)
  endif()
endforeach()
if(best_major LESS 22)
  message("no JDK 22 or later on this machine (/usr/lib/jvm, or STELLIX_JDK_LATEST): nothing to run")
  return()
endif()

message("JDK ${best_major}: ${best}")
set(ENV{JAVA_HOME} ${best})
execute_process(COMMAND ${CMAKE_COMMAND} --workflow --preset jdk-latest
  WORKING_DIRECTORY ${SOURCE_DIR} RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the jdk-latest workflow in ${best} failed (${rc})")
endif()
