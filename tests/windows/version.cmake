# cmake -DWINE=<wine> -DWINEARCH=<win32|win64> -DWINEPREFIX=<dir> -DPROBE=<version_probe.exe>
#       -DDLL=<Windows path of stellixJava.dll> -DEXPECTED=<file> -DWORK=<dir> -P version.cmake
#
# The shipped DLL's version resource as Windows reads it, under Wine, against
# the expected lines: the project's version, name and description.
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/wine_env.cmake)
file(MAKE_DIRECTORY ${WORK})
# Into files, not pipes: the wine server, which outlives the program, would
# hold a pipe open for seconds.
execute_process(COMMAND ${WINE} ${PROBE} ${DLL}
  OUTPUT_FILE ${WORK}/version.out ERROR_FILE ${WORK}/version.err RESULT_VARIABLE rc TIMEOUT 60)
file(READ ${WORK}/version.out out)
string(REPLACE "\r" "" out "${out}")
file(READ ${EXPECTED} expected)
message("${out}")
if(NOT rc EQUAL 0 OR NOT out STREQUAL expected)
  file(READ ${WORK}/version.err err)
  message(FATAL_ERROR "the version resource (exit ${rc}) differs from\n${expected}${err}")
endif()
