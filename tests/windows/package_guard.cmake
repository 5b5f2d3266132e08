# cmake "-DPACKAGE_COMMAND=<the package step's command>" "-DFILES=<what ships>" -DSTANDIN=<stellix.dll>
#       -DWORK=<dir> -P package_guard.cmake
#
# The packaging refuses a package that would ship the library's face: the
# stand-in beside what ships, or inside a jar among it (where natives are
# packed one folder per platform), fails the step and names the file.
cmake_minimum_required(VERSION 3.25)
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK}/jar/windows-x86_64)
file(COPY ${STANDIN} DESTINATION ${WORK}/jar/windows-x86_64)
execute_process(COMMAND ${CMAKE_COMMAND} -E tar cf ${WORK}/natives.jar --format=zip windows-x86_64/stellix.dll
  WORKING_DIRECTORY ${WORK}/jar COMMAND_ERROR_IS_FATAL ANY)

set(failures 0)
foreach(case IN ITEMS "stellix.dll|${STANDIN}" "natives.jar!/windows-x86_64/stellix.dll|${WORK}/natives.jar")
  string(REPLACE "|" ";" case "${case}")
  list(GET case 0 shown)
  list(GET case 1 extra)
  execute_process(COMMAND ${PACKAGE_COMMAND} "-DFILES=${FILES};${extra}" -DOUT=${WORK}/out -DWORK=${WORK}/stage
                          -P ${CMAKE_CURRENT_LIST_DIR}/../../packaging/windows/package.cmake
    OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc TIMEOUT 120)
  string(REGEX REPLACE "[ \n]+" " " err "${err}")
  if(NOT rc EQUAL 0 AND err MATCHES " ${shown} exports Stellix_[A-Za-z]+ ")
    message("ok   refused with ${shown}:${CMAKE_MATCH_0}")
  else()
    message("FAIL with ${shown}: exit ${rc}\n${err}")
    math(EXPR failures "${failures} + 1")
  endif()
  file(GLOB made ${WORK}/out/*)
  if(made)
    message("FAIL with ${shown}: the step still made ${made}")
    math(EXPR failures "${failures} + 1")
  endif()
endforeach()
if(failures)
  message(FATAL_ERROR "the packaging let the library's face through")
endif()
