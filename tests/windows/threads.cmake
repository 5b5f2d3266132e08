# cmake -DWINE=<wine> -DWINEARCH=<win32|win64> -DWINEPREFIX=<dir> -DWINEPATH=<folder of stellix.dll>
#       -DBRIDGE=<Windows path of stellixJava.dll> -DPROGRAM=<stellix_bridge_test.exe> -DWORK=<dir> -P threads.cmake
#
# Runs the harness's thread case under Wine's loader trace (WINEDEBUG=+module),
# which logs every call the loader makes into a module's entry point. While
# stellixJava.dll is loaded, threads start and end; its entry point must be
# called once at load and once at unload, and never for a thread. The
# stand-in stellix.dll, which asks for nothing, shows the trace does log
# thread notifications.
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/wine_env.cmake)
set(ENV{WINEDEBUG} "+module")
set(ENV{WINEPATH} "${WINEPATH}")
# Into files, not pipes: the wine server, which outlives the program, would
# hold a pipe open for seconds.
execute_process(COMMAND ${WINE} ${PROGRAM} threads ${BRIDGE}
  OUTPUT_FILE ${WORK}/threads.out ERROR_FILE ${WORK}/threads.trace RESULT_VARIABLE rc TIMEOUT 120)
file(READ ${WORK}/threads.out out)
file(READ ${WORK}/threads.trace trace)
message("${out}")
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the thread case failed (${rc})")
endif()
if(NOT out MATCHES "threads: ([0-9]+) started")
  message(FATAL_ERROR "the harness did not say how many threads it started")
endif()
set(threads ${CMAKE_MATCH_1})

string(REPLACE ";" "," trace "${trace}")
string(REPLACE "\n" ";" lines "${trace}")
set(failures "")
foreach(module IN ITEMS stellixJava.dll stellix.dll)
  foreach(reason IN ITEMS PROCESS_ATTACH THREAD_ATTACH THREAD_DETACH PROCESS_DETACH)
    set(count_${module}_${reason} 0)
  endforeach()
endforeach()
foreach(line IN LISTS lines)
  if(line MATCHES "MODULE_InitDLL \\([0-9A-Fa-f]+ L\"(stellixJava\\.dll|stellix\\.dll)\",([A-Z_]+),[0-9A-Fa-f]+\\) - CALL")
    math(EXPR count_${CMAKE_MATCH_1}_${CMAKE_MATCH_2} "${count_${CMAKE_MATCH_1}_${CMAKE_MATCH_2}} + 1")
    if(CMAKE_MATCH_1 STREQUAL "stellixJava.dll")
      message("${line}")
    endif()
  endif()
endforeach()
foreach(module IN ITEMS stellixJava.dll stellix.dll)
  set(summary "${module}'s entry point called:")
  foreach(reason IN ITEMS PROCESS_ATTACH THREAD_ATTACH THREAD_DETACH PROCESS_DETACH)
    string(APPEND summary " ${reason} ${count_${module}_${reason}}")
  endforeach()
  message("${summary}")
endforeach()

foreach(expected IN ITEMS PROCESS_ATTACH=1 THREAD_ATTACH=0 THREAD_DETACH=0 PROCESS_DETACH=1)
  string(REPLACE "=" ";" pair "${expected}")
  list(GET pair 0 reason)
  list(GET pair 1 count)
  if(NOT count_stellixJava.dll_${reason} EQUAL count)
    string(APPEND failures "  stellixJava.dll: ${count_stellixJava.dll_${reason}} ${reason}, expected ${count}\n")
  endif()
endforeach()
if(count_stellix.dll_THREAD_ATTACH LESS threads)
  string(APPEND failures "  the trace shows ${count_stellix.dll_THREAD_ATTACH} THREAD_ATTACH for stellix.dll, "
                         "which gets one per thread: it cannot tell whether stellixJava.dll got any\n")
endif()
if(failures)
  message(FATAL_ERROR "While ${threads} threads came and went:\n${failures}")
endif()
