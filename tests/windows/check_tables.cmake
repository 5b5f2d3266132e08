# cmake -DOBJDUMP=<objdump> -DSTRIP=<strip> -DDLL=<dll> -DEXPORTS=<file> -DIMPORTS=<file>
#       -DSTRIPPED=<path> [-DUNDECORATED=ON] [-DMAX_STRIPPED_BYTES=<n>] -P check_tables.cmake
#
# Checks the bridge DLL as objdump -p -h prints it. Exports and imports are
# compared with the expected lists, name by name: EXPORTS holds one export
# name a line, as 32-bit Windows decorates it (_Name@N); with UNDECORATED, as
# on x64, each is expected bare (Name). IMPORTS holds one "<dll> <name>" line
# per imported function. The
# image must be relocatable (DYNAMIC_BASE, relocations present), NX_COMPAT,
# NO_SEH on x86 and HIGH_ENTROPY_VA on x64, without a TLS directory and
# without a section both writable and executable. A stripped copy at STRIPPED gives the size a user ships.
# Every difference is printed; any fails the check.
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/../../packaging/windows/pe_exports.cmake)
execute_process(COMMAND ${OBJDUMP} -p -h ${DLL} OUTPUT_VARIABLE dump COMMAND_ERROR_IS_FATAL ANY)
string(REPLACE ";" "," dump "${dump}")
string(REPLACE "\n" ";" lines "${dump}")

set(section "")
set(dll "")
set(actual_exports "")
set(actual_imports "")
set(characteristics "")
set(dll_characteristics "")
set(relocations "")
set(tls "")
set(sections "")  # "<name>=<flags>" pairs
set(section_name "")
foreach(line IN LISTS lines)
  if(line MATCHES "^Characteristics 0x([0-9a-f]+)")
    set(characteristics "0x${CMAKE_MATCH_1}")
  elseif(line MATCHES "^DllCharacteristics\t+([0-9a-f]+)")
    set(dll_characteristics "0x${CMAKE_MATCH_1}")
  elseif(line MATCHES "^Entry 5 ([0-9a-f]+) ([0-9a-f]+) ")
    set(relocations "0x${CMAKE_MATCH_2}")
  elseif(line MATCHES "^Entry 9 ([0-9a-f]+ [0-9a-f]+) ")
    set(tls "${CMAKE_MATCH_1}")
  elseif(line MATCHES "^The Import Tables")
    set(section imports)
  elseif(line MATCHES "^\\[Ordinal/Name Pointer\\] Table")
    set(section exports)
  elseif(line MATCHES "^Sections:")
    set(section headers)
  elseif(line STREQUAL "")
    if(section STREQUAL "exports")
      set(section "")
    endif()
  elseif(section STREQUAL "imports" AND line MATCHES "^There is an export table")
    set(section "")
  elseif(section STREQUAL "imports" AND line MATCHES "DLL Name: (.+)$")
    set(dll "${CMAKE_MATCH_1}")
  # binutils before 2.44: "<vma>\t  <hint> <name>", the hint in decimal; from
  # 2.44: "<vma>  <ordinal or <none>>  <hint> <name>", the hint in hex.
  elseif(section STREQUAL "imports" AND dll AND line MATCHES "^\t[0-9a-f]+[\t ]+(<none> +|[0-9]+ +)?[0-9a-f]+ +(.+)$")
    list(APPEND actual_imports "${dll} ${CMAKE_MATCH_2}")
  elseif(section STREQUAL "exports" AND line MATCHES "${STELLIX_PE_EXPORT_LINE}")
    list(APPEND actual_exports "${CMAKE_MATCH_2}")
  elseif(section STREQUAL "headers" AND line MATCHES "^ +[0-9]+ ([^ ]+) ")
    set(section_name "${CMAKE_MATCH_1}")
  elseif(section STREQUAL "headers" AND section_name AND line MATCHES "^ +([A-Z_]+(, [A-Z_]+)*)$")
    list(APPEND sections "${section_name}=${CMAKE_MATCH_1}")
    set(section_name "")
  endif()
endforeach()

file(STRINGS ${EXPORTS} expected_exports REGEX "^[^#]")
file(STRINGS ${IMPORTS} expected_imports REGEX "^[^#]")
if(UNDECORATED)
  list(TRANSFORM expected_exports REPLACE "^_(.*)@[0-9]+$" "\\1")
endif()

set(differences "")
macro(difference text)
  string(APPEND differences "  ${text}\n")
endmacro()

# Both directions, entry by entry.
macro(compare_lists what expected actual)
  foreach(entry IN LISTS ${expected})
    if(NOT entry IN_LIST ${actual})
      difference("${what} missing:    ${entry}")
    endif()
  endforeach()
  foreach(entry IN LISTS ${actual})
    if(NOT entry IN_LIST ${expected})
      difference("${what} unexpected: ${entry}")
    endif()
  endforeach()
endmacro()
compare_lists(export expected_exports actual_exports)
compare_lists(import expected_imports actual_imports)

if(NOT dll_characteristics OR NOT characteristics OR NOT relocations OR NOT tls OR NOT sections)
  message(FATAL_ERROR "objdump -p -h of ${DLL} lacks the headers this check reads")
endif()
math(EXPR dynamic_base "${dll_characteristics} & 0x0040")
math(EXPR nx_compat "${dll_characteristics} & 0x0100")
math(EXPR relocations_stripped "${characteristics} & 0x0001")
if(NOT dynamic_base)
  difference("DllCharacteristics ${dll_characteristics}: DYNAMIC_BASE not set")
endif()
if(NOT nx_compat)
  difference("DllCharacteristics ${dll_characteristics}: NX_COMPAT not set")
endif()
# x86: NO_SEH (no handler of ours to register, no SafeSEH table from
# mingw's linker); x64: HIGH_ENTROPY_VA (a 64-bit address space layout).
if(UNDECORATED)
  set(width_flag HIGH_ENTROPY_VA 0x0020)
else()
  set(width_flag NO_SEH 0x0400)
endif()
list(GET width_flag 1 mask)
math(EXPR width_flag_set "${dll_characteristics} & ${mask}")
if(NOT width_flag_set)
  list(GET width_flag 0 flag)
  difference("DllCharacteristics ${dll_characteristics}: ${flag} not set")
endif()
if(relocations_stripped OR relocations EQUAL 0)
  difference("no base relocations: the image cannot move")
endif()
if(NOT tls MATCHES "^0+ 0+$")
  difference("a TLS directory (${tls}): the loader then keeps sending thread notifications")
endif()
foreach(entry IN LISTS sections)
  string(REGEX MATCH "^[^=]+" name "${entry}")
  if(entry MATCHES "[=,] ?CODE(,|$)" AND NOT entry MATCHES "[=,] ?READONLY(,|$)")
    difference("section ${name} is writable and executable")
  endif()
endforeach()

cmake_path(GET STRIPPED PARENT_PATH stripped_dir)
file(MAKE_DIRECTORY ${stripped_dir})
# No time stamp in the copy either, as the link leaves none: the same commit
# strips to the same bytes.
execute_process(COMMAND ${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=0 ${STRIP} -o ${STRIPPED} ${DLL} COMMAND_ERROR_IS_FATAL ANY)
file(SIZE ${STRIPPED} stripped_bytes)
if(MAX_STRIPPED_BYTES AND stripped_bytes GREATER MAX_STRIPPED_BYTES)
  difference("stripped, ${stripped_bytes} bytes: over ${MAX_STRIPPED_BYTES}")
endif()

list(LENGTH actual_exports export_count)
list(LENGTH actual_imports import_count)
message(STATUS "${DLL}: ${export_count} exports, ${import_count} imports, "
               "DllCharacteristics ${dll_characteristics}, TLS directory ${tls}, "
               "${stripped_bytes} bytes stripped")
if(differences)
  message(FATAL_ERROR "The DLL differs from what it must be:\n${differences}")
endif()
