# cmake -DWINE=<wine> -DWINEARCH=<win32|win64> -DWINEPREFIX=<dir> -DPROBE=<stellix_load_probe.exe> -DBRIDGE=<stellixJava.dll>
#       -DLIBRARY=<stellix.dll> -DWORK=<dir> -P loading.cmake
#
# Where the Windows loader finds stellix.dll when a JVM loads the bridge by
# its full path: the program's folder, the system folders, the current folder
# and PATH, or a stellix.dll already loaded; not the bridge's own folder.
# Each case lays the files out afresh under WORK and runs the probe, from a
# folder of its own, under Wine. Where stellix.dll cannot be found, the
# loader's error 126 (ERROR_MOD_NOT_FOUND) is what a JVM reports, as
# "Can't find dependent libraries"; the probe must get it, not crash.
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/wine_env.cmake)

file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK}/program ${WORK}/current ${WORK}/bridge ${WORK}/library ${WORK}/beside)
file(COPY ${PROBE} DESTINATION ${WORK}/program)
file(COPY ${BRIDGE} DESTINATION ${WORK}/bridge)
file(COPY ${LIBRARY} DESTINATION ${WORK}/library)
file(COPY ${BRIDGE} ${LIBRARY} DESTINATION ${WORK}/beside)
cmake_path(GET PROBE FILENAME probe)
windows_path(${WORK}/bridge/stellixJava.dll bridge)
windows_path(${WORK}/beside/stellixJava.dll bridge_beside)
windows_path(${WORK}/library library_dir)
windows_path(${WORK}/library/stellix.dll library)
# name | WINEPATH (prepended to the Windows PATH) | the bridge | stellix.dll loaded first | exit | output
set(cases
  "stellix.dll on PATH|${library_dir}|${bridge}||0|loaded with stellix.dll from ${library}\nSTELLIX_ERROR_SUCCESS_get: 0\n"
  "stellix.dll loaded first||${bridge}|${library}|0|loaded with stellix.dll from ${library}\nSTELLIX_ERROR_SUCCESS_get: 0\n"
  "stellix.dll beside the bridge only||${bridge_beside}||3|LoadLibrary failed: error 126\n"
  "stellix.dll nowhere||${bridge}||3|LoadLibrary failed: error 126\n")
set(failures 0)
foreach(case IN LISTS cases)
  string(REPLACE "|" ";" fields "${case}")
  list(GET fields 0 name)
  list(GET fields 1 winepath)
  list(GET fields 2 arguments)
  list(GET fields 3 preload)
  list(GET fields 4 expected_rc)
  list(GET fields 5 expected)
  if(preload)
    list(APPEND arguments "${preload}")
  endif()
  set(ENV{WINEPATH} "${winepath}")
  # Into files, not pipes: the wine server, which outlives the program, would
  # hold a pipe open for seconds.
  execute_process(COMMAND ${WINE} ${WORK}/program/${probe} ${arguments}
    WORKING_DIRECTORY ${WORK}/current
    OUTPUT_FILE ${WORK}/out.txt ERROR_FILE ${WORK}/err.txt RESULT_VARIABLE rc TIMEOUT 60)
  file(READ ${WORK}/out.txt out)
  file(READ ${WORK}/err.txt err)
  string(REPLACE "\r" "" out "${out}")
  if(out STREQUAL expected AND rc STREQUAL expected_rc)
    message("ok   ${name}: ${out}")
  else()
    message("FAIL ${name}: exit ${rc}\n${out}${err}expected exit ${expected_rc}:\n${expected}")
    math(EXPR failures "${failures} + 1")
  endif()
endforeach()
if(failures)
  message(FATAL_ERROR "${failures} loading cases failed")
endif()
