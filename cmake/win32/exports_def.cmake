# cmake -DNM=<nm> -DOBJECTS=<a;b;...> -DDEF=<out.def> -P exports_def.cmake
#
# Writes the bridge's .def: one line per stdcall JNI entry point defined in
# the objects. The symbol _Name@N is exported under that very name (ld adds
# the leading underscore to the right-hand side itself).
cmake_minimum_required(VERSION 3.25)
execute_process(COMMAND ${NM} --defined-only --extern-only ${OBJECTS}
  OUTPUT_VARIABLE symbols COMMAND_ERROR_IS_FATAL ANY)
string(REGEX MATCHALL "[ \t]T _Java_[A-Za-z0-9_]+@[0-9]+" entries "${symbols}")
set(def "EXPORTS\n")
foreach(entry IN LISTS entries)
  string(REGEX REPLACE "^[ \t]T _" "" name "${entry}")
  string(APPEND def "    _${name} = ${name}\n")
endforeach()
if(entries STREQUAL "")
  message(FATAL_ERROR "no stdcall JNI entry points in ${OBJECTS}")
endif()
file(WRITE ${DEF} "${def}")
