# cmake "-DPACKAGE_COMMAND=<the package step's command>" "-DFILES=<what ships>" -DZIP=<the build's zip>
#       -DMSI=<the build's MSI> -DMSIDIFF=<msidiff> -DMSIDUMP=<msidump> -DWORK=<dir> -P reproducible.cmake
#
# The package step run again on copies of the same files, made now (other
# dates) and with other permissions, as another build of the commit would
# have them: the zip is the same, byte for byte; the MSI's cabinet is the
# same, and its tables differ from the build's in nothing but the summary's
# Created and Last saved dates (wixl writes the time it runs), which are
# listed.
cmake_minimum_required(VERSION 3.25)
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK}/files)
set(copies "")
foreach(file IN LISTS FILES)
  cmake_path(GET file FILENAME name)
  file(COPY_FILE ${file} ${WORK}/files/${name})
  file(CHMOD ${WORK}/files/${name} PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_WRITE)
  list(APPEND copies ${WORK}/files/${name})
endforeach()
execute_process(COMMAND ${PACKAGE_COMMAND} "-DFILES=${copies}" -DOUT=${WORK}/out -DWORK=${WORK}/stage
                        -P ${CMAKE_CURRENT_LIST_DIR}/../../packaging/windows/package.cmake
  TIMEOUT 120 COMMAND_ERROR_IS_FATAL ANY)

set(failures "")
cmake_path(GET ZIP FILENAME zip_name)
execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${ZIP} ${WORK}/out/${zip_name} RESULT_VARIABLE differs)
if(differs)
  string(APPEND failures "  the zip differs from the build's\n")
else()
  message("ok   ${zip_name}: the same bytes as the build's")
endif()

cmake_path(GET MSI FILENAME msi_name)
execute_process(COMMAND ${MSIDIFF} ${MSI} ${WORK}/out/${msi_name} WORKING_DIRECTORY ${WORK}
  OUTPUT_VARIABLE diff ERROR_QUIET RESULT_VARIABLE rc TIMEOUT 60)  # msitools' stderr: noise ("offset out of range")
# The changed lines of the tables, "-" and "+" each, without the files' headers.
string(REPLACE "\n" ";" lines "${diff}")
list(FILTER lines INCLUDE REGEX "^[-+][^-+]")
set(unexpected ${lines})
list(FILTER unexpected EXCLUDE REGEX "^[-+]1[23]\t[0-9/]+ [0-9:]+$")  # PID_CREATE_DTM, PID_LASTSAVE_DTM
list(JOIN lines "\n     " shown)
message("     ${msi_name}: its tables differ from the build's in\n     ${shown}")
if(NOT rc MATCHES "^[01]$")
  string(APPEND failures "  msidiff failed: ${rc}\n")
elseif(unexpected)
  list(JOIN unexpected "\n    " unexpected)
  string(APPEND failures "  the MSI's tables differ from the build's in more than its two dates:\n    ${unexpected}\n")
endif()
foreach(side IN ITEMS build again)
  file(MAKE_DIRECTORY ${WORK}/streams-${side})
endforeach()
execute_process(COMMAND ${MSIDUMP} -s -d ${WORK}/streams-build ${MSI} OUTPUT_QUIET TIMEOUT 60 COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND ${MSIDUMP} -s -d ${WORK}/streams-again ${WORK}/out/${msi_name} OUTPUT_QUIET TIMEOUT 60
  COMMAND_ERROR_IS_FATAL ANY)
file(GLOB cabinets RELATIVE ${WORK}/streams-build/_Streams ${WORK}/streams-build/_Streams/*.cab)
foreach(cabinet IN LISTS cabinets)
  execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${WORK}/streams-build/_Streams/${cabinet}
                          ${WORK}/streams-again/_Streams/${cabinet} RESULT_VARIABLE differs)
  if(differs)
    string(APPEND failures "  the MSI's ${cabinet} differs from the build's\n")
  else()
    message("ok   ${msi_name}: its ${cabinet} the same bytes as the build's")
  endif()
endforeach()
if(NOT cabinets)
  string(APPEND failures "  no cabinet in ${MSI}\n")
endif()
if(failures)
  message(FATAL_ERROR "Another build of the same files:\n${failures}")
endif()
