# A name in objdump -p's [Ordinal/Name Pointer] table: "[   0] <name>" before
# binutils 2.44, "[   0] +base[   1]  0000 <name>" (the ordinal and the hint
# too) from 2.44 on, which also puts a line of column names first.
set(STELLIX_PE_EXPORT_LINE "^\t\\[ *[0-9]+\\] (\\+base\\[ *[0-9]+\\] +[0-9a-f]+ +)?(.+)$")
set(STELLIX_PE_EXPORT_HEADER "^\t +Ordinal +Hint +Name$")

# stellix_pe_exports(<objdump> <file> <out>): the names a PE file (DLL or
# program) exports, as objdump -p lists them; empty for a file with none.
function(stellix_pe_exports objdump file out)
  execute_process(COMMAND ${objdump} -p ${file} OUTPUT_VARIABLE dump COMMAND_ERROR_IS_FATAL ANY)
  string(REPLACE ";" "," dump "${dump}")
  string(REPLACE "\n" ";" lines "${dump}")
  set(in_table OFF)
  set(names "")
  foreach(line IN LISTS lines)
    if(line MATCHES "^\\[Ordinal/Name Pointer\\] Table")
      set(in_table ON)
    elseif(in_table AND line MATCHES "${STELLIX_PE_EXPORT_HEADER}")
      continue()
    elseif(in_table AND line MATCHES "${STELLIX_PE_EXPORT_LINE}")
      list(APPEND names "${CMAKE_MATCH_2}")
    elseif(in_table)
      set(in_table OFF)
    endif()
  endforeach()
  set(${out} "${names}" PARENT_SCOPE)
endfunction()
