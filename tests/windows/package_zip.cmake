# cmake -DWINE=<wine> -DWINEARCH=<win32|win64> -DWINEPREFIX=<dir> -DZIP=<package.zip> -DNAME=<its top folder>
#       "-DFILES=<name;...>" -DHARNESS=<stellix_bridge_test.exe> -DSTANDIN=<stellix.dll> -DWORK=<dir>
#       -P package_zip.cmake
#
# The zip as a deployer uses it: unpacked into a folder whose name has
# spaces and letters beyond ASCII, it holds exactly FILES under NAME (listed
# with their sizes); with the stand-in where the guest's own library would
# be found, only on the PATH, the harness loads the packaged DLL by its full
# path and every entry point behaves.
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/wine_env.cmake)

file(REMOVE_RECURSE ${WORK})
set(target "${WORK}/Prögram Fïles/stellix Ω")
file(MAKE_DIRECTORY "${target}" ${WORK}/guest ${WORK}/harness)
execute_process(COMMAND ${CMAKE_COMMAND} -E tar xf ${ZIP} WORKING_DIRECTORY "${target}" COMMAND_ERROR_IS_FATAL ANY)

file(GLOB_RECURSE unpacked LIST_DIRECTORIES false RELATIVE "${target}" "${target}/*")
list(SORT unpacked)
set(expected ${FILES})
list(SORT expected)
list(TRANSFORM expected PREPEND ${NAME}/)
message("${ZIP}:")
foreach(entry IN LISTS unpacked)
  file(SIZE "${target}/${entry}" size)
  message("  ${size}\t${entry}")
endforeach()
if(NOT unpacked STREQUAL expected)
  message(FATAL_ERROR "the zip holds\n  ${unpacked}\nnot\n  ${expected}")
endif()

file(COPY ${STANDIN} DESTINATION ${WORK}/guest)
file(COPY ${HARNESS} DESTINATION ${WORK}/harness)
cmake_path(GET HARNESS FILENAME harness)
windows_path(${WORK}/guest guest)
windows_path("${target}/${NAME}/stellixJava.dll" dll)
set(ENV{WINEPATH} "${guest}")
# Into files, not pipes: the wine server, which outlives the program, would
# hold a pipe open for seconds.
execute_process(COMMAND ${WINE} ${WORK}/harness/${harness} "${dll}" WORKING_DIRECTORY ${WORK}/harness
  OUTPUT_FILE ${WORK}/harness.out ERROR_FILE ${WORK}/harness.err RESULT_VARIABLE rc TIMEOUT 120)
file(READ ${WORK}/harness.out out)
message("the harness on ${dll}, stellix.dll only on the PATH:\n${out}")
if(NOT rc EQUAL 0 OR NOT out MATCHES "[0-9]+ checks, 0 failed")
  file(READ ${WORK}/harness.err err)
  message(FATAL_ERROR "the harness failed (${rc}) on the unpacked DLL\n${err}")
endif()
