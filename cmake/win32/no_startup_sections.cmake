# cmake -DOBJDUMP=<objdump> -DOBJECTS=<a.obj;b.a;...> -P no_startup_sections.cmake
#
# Fails when an object (or an archive's member) holds a section that only a C
# runtime's start-up would act on: static constructors or destructors
# (.ctors, .dtors, .init_array, .fini_array), the .CRT$X* tables, or
# thread-local storage (.tls). The bridge DLL links no runtime, so such a
# section would be either dead or a TLS directory the loader acts on.
cmake_minimum_required(VERSION 3.25)
execute_process(COMMAND ${OBJDUMP} -h ${OBJECTS} OUTPUT_VARIABLE dump COMMAND_ERROR_IS_FATAL ANY)
string(REPLACE ";" "," dump "${dump}")
string(REPLACE "\n" ";" lines "${dump}")
set(object "")
set(found "")
foreach(line IN LISTS lines)
  if(line MATCHES "^(In archive .*:|)$")
  elseif(line MATCHES "^(.+):[ \t]+file format ")
    set(object "${CMAKE_MATCH_1}")
  elseif(line MATCHES "^ +[0-9]+ +([^ ]+) +[0-9a-f]+ ")
    set(name "${CMAKE_MATCH_1}")
    if(name MATCHES "^\\.(ctors|dtors|init_array|fini_array|tls)([.$]|$)" OR name MATCHES "^\\.CRT\\$X")
      string(APPEND found "  ${object}: ${name}\n")
    endif()
  endif()
endforeach()
if(found)
  message(FATAL_ERROR "Start-up or thread-local sections in the bridge's objects; "
                      "the DLL runs no C runtime start-up, so none may appear:\n${found}")
endif()
