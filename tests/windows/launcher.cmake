# cmake -DWINE=<wine> -DWINEARCH=<win32|win64> -DWINEPREFIX=<dir> -DSCRIPT=<stellix-stat.cmd>
#       -DJAR_NAME=<stellixjava-V.jar> -DEXPORTER_JAR_NAME=<stellixjava-exporter.jar> -DMAIN=<stellix-stat's class>
#       -DSTUB=<java stub .exe> -DWORK=<dir> -P launcher.cmake
#
# stellix-stat.cmd run by Wine's cmd from a folder whose name has spaces and
# letters beyond ASCII, with a stub java.exe that records how it was started
# (java_stub.cpp): JAVA_HOME's java first, else the one on PATH; the jars and
# the DLL's folder found beside the script; the arguments handed on as they
# came; the tool's exit status passed back; one line and status 3 without a
# Java, or with one older than 17 by its release file. Each case is the line a caller's batch file runs (so "%%" is a "%").
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/wine_env.cmake)
unset(ENV{JAVA_HOME})

file(REMOVE_RECURSE ${WORK})
set(home "${WORK}/Stellix Tést ünï")
file(MAKE_DIRECTORY "${home}" "${WORK}/java home/bin" "${WORK}/on path" "${WORK}/empty home")
file(COPY_FILE ${SCRIPT} "${home}/stellix-stat.cmd")
file(TOUCH "${home}/${JAR_NAME}" "${home}/${EXPORTER_JAR_NAME}")
file(COPY_FILE ${STUB} "${WORK}/java home/bin/java.exe")
file(COPY_FILE ${STUB} "${WORK}/on path/java.exe")
windows_path("${home}" home_windows)
windows_path("${WORK}/java home" java_home_windows)
windows_path("${WORK}/empty home" empty_home_windows)
windows_path("${WORK}/on path" on_path_windows)
windows_path("${WORK}/record.txt" record_windows)
set(ENV{STELLIX_LAUNCHER} "${home_windows}\\stellix-stat.cmd")
set(ENV{STELLIX_STUB_RECORD} "${record_windows}")
# As the stub records them, one line each; a string, not a list: the class path holds semicolons.
set(fixed_args_seen "arg: -Xmx128m\narg: -Xss512k\narg: -XX:+UseSerialGC\narg: -XX:MaxMetaspaceSize=64m\narg: -XX:ReservedCodeCacheSize=32m\narg: --enable-native-access=ALL-UNNAMED\narg: -Djava.library.path=${home_windows}\\.\narg: -cp
arg: ${home_windows}\\${EXPORTER_JAR_NAME};${home_windows}\\${JAR_NAME};${home_windows}\\bcprov.jar\narg: ${MAIN}\n")

set(failures 0)
# launcher_case(<name> HOME <java|empty|none> ON_PATH <yes|no> [EXIT <n>] LINE <batch text>
#               RC <n> [PROGRAM <java|path>] [ARGS <arg>...] [ERROR <the one line on stderr>]
#               [RELEASE <JAVA_HOME's release file>] [WINE_DIFFERS <why>])
# WINE_DIFFERS marks what Windows' cmd does and Wine's does not: shown, not failed.
function(launcher_case name)
  cmake_parse_arguments(PARSE_ARGV 1 c "" "HOME;ON_PATH;EXIT;LINE;RC;PROGRAM;ERROR;RELEASE;WINE_DIFFERS" "ARGS")
  if(DEFINED c_RELEASE)
    file(WRITE "${WORK}/java home/release" "${c_RELEASE}")
  else()
    file(REMOVE "${WORK}/java home/release")
  endif()
  if(c_HOME STREQUAL "java")
    set(ENV{JAVA_HOME} "${java_home_windows}")
  elseif(c_HOME STREQUAL "empty")
    set(ENV{JAVA_HOME} "${empty_home_windows}")
  else()
    unset(ENV{JAVA_HOME})
  endif()
  if(c_ON_PATH)
    set(ENV{WINEPATH} "${on_path_windows}")
  else()
    unset(ENV{WINEPATH})
  endif()
  if(DEFINED c_EXIT)
    set(ENV{STELLIX_STUB_EXIT} "${c_EXIT}")
  else()
    unset(ENV{STELLIX_STUB_EXIT})
  endif()
  file(REMOVE ${WORK}/record.txt)
  file(WRITE ${WORK}/caller.cmd "@\"%STELLIX_LAUNCHER%\" ${c_LINE}\r\n")
  # Into files, not pipes: the wine server, which outlives the program, would
  # hold a pipe open for seconds. From a folder of its own, not the script's.
  execute_process(COMMAND ${WINE} cmd /c "Z:${WORK}/caller.cmd"
    WORKING_DIRECTORY ${WORK}/on\ path OUTPUT_FILE ${WORK}/out.txt ERROR_FILE ${WORK}/err.txt
    RESULT_VARIABLE rc TIMEOUT 60)
  file(READ ${WORK}/err.txt err)
  string(REPLACE "\r" "" err "${err}")
  set(record "")
  set(expected "")
  if(DEFINED c_PROGRAM)
    if(EXISTS ${WORK}/record.txt)
      file(READ ${WORK}/record.txt record)
    endif()
    if(c_PROGRAM STREQUAL "java")
      set(expected "program: ${java_home_windows}\\bin\\java.exe\n")
    else()
      set(expected "program: ${on_path_windows}\\java.exe\n")
    endif()
    string(REGEX REPLACE "\ncommand line: [^\n]*" "" args_seen "${record}")
    string(APPEND expected "${fixed_args_seen}")
    foreach(arg IN LISTS c_ARGS)
      string(APPEND expected "arg: ${arg}\n")
    endforeach()
  else()
    set(args_seen "")
  endif()
  set(ok ON)
  if(NOT rc STREQUAL c_RC OR NOT args_seen STREQUAL expected)
    set(ok OFF)
  endif()
  if(DEFINED c_ERROR AND NOT err STREQUAL "${c_ERROR}\n")
    set(ok OFF)
  elseif(NOT DEFINED c_ERROR AND NOT err STREQUAL "")
    set(ok OFF)
  endif()
  string(REGEX MATCH "command line: [^\n]*" command_line "${record}")
  if(NOT ok AND c_WINE_DIFFERS)
    message("known ${name}: ${c_WINE_DIFFERS}\n     caller: ${c_LINE}\n     ${command_line}")
  elseif(ok)
    message("ok   ${name}: exit ${rc}\n     caller: ${c_LINE}\n     ${command_line}${err}")
  else()
    message("FAIL ${name}: exit ${rc}, expected ${c_RC}\n     caller: ${c_LINE}\n${record}${err}"
            "expected:\n${expected}${c_ERROR}")
    math(EXPR failures "${failures} + 1")
    set(failures ${failures} PARENT_SCOPE)
  endif()
endfunction()

launcher_case("JAVA_HOME's java before the one on PATH" HOME java ON_PATH yes
  LINE "--json" RC 0 PROGRAM java ARGS "--json")
launcher_case("the java on PATH without JAVA_HOME" HOME none ON_PATH yes
  LINE "" RC 0 PROGRAM path)
launcher_case("spaces, quotes, an empty argument and characters cmd acts on, quoted" HOME java ON_PATH no
  LINE "\"two words\" \"say \\\"hi\\\"\" \"\" \"a&b|c<d>e^f\" --listen=[::1]:0 \"C:\\Program Files\\x\\\\\""
  RC 0 PROGRAM java
  # (the last one ends in a backslash, which a CMake list keeps only at its end)
  ARGS "two words" "say \"hi\"" "" "a&b|c<d>e^f" "--listen=[::1]:0" "C:\\Program Files\\x\\")
launcher_case("a per cent sign" HOME java ON_PATH no
  LINE "50%% %%PATH%% \"100%%\"" RC 0 PROGRAM java ARGS "50%" "%PATH%" "100%"
  WINE_DIFFERS "Wine's cmd (8.0) expands a % of any text it substitutes again, in every batch file; Windows' cmd hands %* on as it came")
launcher_case("the tool's exit status" HOME java ON_PATH no EXIT 7
  LINE "--json" RC 7 PROGRAM java ARGS "--json")
foreach(version IN ITEMS "17.0.9" "22")
  launcher_case("a Java ${version}, by its release file" HOME java ON_PATH no
    RELEASE "IMPLEMENTOR=\"Someone\"\r\nJAVA_VERSION=\"${version}\"\r\n" LINE "--json" RC 0 PROGRAM java ARGS "--json")
endforeach()
foreach(version IN ITEMS "1.8.0_402:8" "11.0.22:11")
  string(REPLACE ":" ";" version "${version}")
  list(GET version 0 full)
  list(GET version 1 major)
  launcher_case("a Java ${full}, too old" HOME java ON_PATH yes
    RELEASE "JAVA_VERSION=\"${full}\"\r\nOS_NAME=\"Windows\"\r\n" LINE "--json" RC 3
    ERROR "stellix-stat: ${java_home_windows}\\bin\\java.exe is Java ${major}; stellix-stat needs Java 17 or later (set JAVA_HOME)")
endforeach()
launcher_case("JAVA_HOME without java.exe" HOME empty ON_PATH yes
  LINE "--json" RC 3
  ERROR "stellix-stat: JAVA_HOME is \"${empty_home_windows}\", which has no bin\\java.exe; set JAVA_HOME to a Java 17 or later")
launcher_case("no Java at all" HOME none ON_PATH no
  LINE "--json" RC 3
  ERROR "stellix-stat: no Java found: install Java 17 or later, or set JAVA_HOME to one")

if(failures)
  message(FATAL_ERROR "${failures} launcher cases failed")
endif()
