# cmake -DNM=<nm> -DOBJECTS=<a;b;...> -DSTDCALL=<ON|OFF> -DDEF=<out.def> -P exports_def.cmake
#
# Writes the bridge's .def: one line per JNI entry point defined in the
# objects. On x86 (STDCALL) the symbol _Name@N is exported under that very
# name (ld adds the leading underscore to the right-hand side itself); on
# x64 the symbol is the bare Name, exported as it is.
cmake_minimum_required(VERSION 3.25)
execute_process(COMMAND ${NM} --defined-only --extern-only ${OBJECTS}
  OUTPUT_VARIABLE symbols COMMAND_ERROR_IS_FATAL ANY)
if(STDCALL)
  string(REGEX MATCHALL "[ \t]T _Java_[A-Za-z0-9_]+@[0-9]+" entries "${symbols}")
else()
  string(REGEX MATCHALL "[ \t]T Java_[A-Za-z0-9_]+\n" entries "${symbols}")
endif()
set(def "EXPORTS\n")
foreach(entry IN LISTS entries)
  string(REGEX REPLACE "^[ \t]T _?" "" name "${entry}")
  string(STRIP "${name}" name)
  if(STDCALL)
    string(APPEND def "    _${name} = ${name}\n")
  else()
    string(APPEND def "    ${name}\n")
  endif()
endforeach()
if(entries STREQUAL "")
  message(FATAL_ERROR "no JNI entry points in ${OBJECTS}")
endif()
file(WRITE ${DEF} "${def}")
