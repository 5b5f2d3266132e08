# cmake -DWINE=<wine> -DWINESERVER=<wineserver> -DX86=<ON|OFF> -DMSI=<package.msi>
#       -DSTAGED=<folder of the packaged files> -DHARNESS=<stellix_bridge_test.exe> -DSTANDIN=<stellix.dll>
#       -DWORK=<dir> -P package_msi.cmake
#
# The MSI as Windows Installer (Wine's msiexec) runs it, in a 64-bit Wine
# prefix of its own made afresh under WORK, as on the 64-bit Windows that
# most guests run (the 32-bit package through WoW64): the stand-in put where
# the guest's own library would be, in the system folder of its width;
# msiexec /i installs every packaged file, byte for byte, under Program
# Files\stellixJava (Program Files (x86) for the 32-bit package); the harness
# passes against the installed DLL; msiexec /x removes every file it
# installed, and the folder. Each step is printed, a transcript of the install.
cmake_minimum_required(VERSION 3.25)
set(WINEPREFIX ${WORK}/prefix)
set(WINEARCH win64)
if(X86)
  set(system_folder syswow64)
  set(program_files "Program Files (x86)")
else()
  set(system_folder system32)
  set(program_files "Program Files")
endif()
include(${CMAKE_CURRENT_LIST_DIR}/wine_env.cmake)

file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK}/harness)
set(failures "")
# Runs a Windows command, into files (the wine server, which outlives the
# program, would hold a pipe open for seconds), and prints what it did.
function(step what timeout)
  execute_process(COMMAND ${WINE} ${ARGN} WORKING_DIRECTORY ${WORK}/harness
    OUTPUT_FILE ${WORK}/step.out ERROR_FILE ${WORK}/step.err RESULT_VARIABLE rc TIMEOUT ${timeout})
  file(READ ${WORK}/step.out out)
  string(REPLACE "\r" "" out "${out}")
  message("> ${what}: exit ${rc}\n${out}")
  set(step_output "${out}" PARENT_SCOPE)
  if(NOT rc EQUAL 0)
    file(READ ${WORK}/step.err err)
    set(failures "${failures}  ${what}: exit ${rc}\n${err}" PARENT_SCOPE)
  endif()
endfunction()
function(installed out)
  file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE ${installdir} ${installdir}/*)
  list(SORT files)
  set(${out} "${files}" PARENT_SCOPE)
endfunction()

step("wineboot --init (a fresh ${WINEARCH} prefix)" 300 wineboot --init)
# The wine server keeps the prefix's registry in memory until it ends.
execute_process(COMMAND ${WINESERVER} --wait TIMEOUT 120)
file(COPY ${STANDIN} DESTINATION ${WINEPREFIX}/drive_c/windows/${system_folder})
message("> stellix.dll (the stand-in) put in C:\\windows\\${system_folder}")
set(installdir "${WINEPREFIX}/drive_c/${program_files}/stellixJava")
set(installed_dll "C:\\${program_files}\\stellixJava\\stellixJava.dll")

windows_path(${MSI} msi)
step("msiexec /i ${msi} /qn" 300 msiexec /i ${msi} /qn)
file(GLOB staged LIST_DIRECTORIES false RELATIVE ${STAGED} ${STAGED}/*)
list(SORT staged)
installed(files)
message("> under C:\\${program_files}\\stellixJava:")
foreach(file IN LISTS files)
  file(SIZE "${installdir}/${file}" size)
  message("  ${size}\t${file}")
endforeach()
if(NOT files STREQUAL staged)
  string(APPEND failures "  installed\n    ${files}\n  not the packaged\n    ${staged}\n")
else()
  foreach(file IN LISTS files)
    execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files "${installdir}/${file}" "${STAGED}/${file}"
      RESULT_VARIABLE differs)
    if(differs)
      string(APPEND failures "  ${file}: installed unlike the packaged one\n")
    endif()
  endforeach()
endif()

file(COPY ${HARNESS} DESTINATION ${WORK}/harness)
cmake_path(GET HARNESS FILENAME harness)
step("${harness} \"${installed_dll}\"" 120 ${WORK}/harness/${harness} "${installed_dll}")
if(NOT step_output MATCHES "[0-9]+ checks, 0 failed")
  string(APPEND failures "  the harness did not pass against the installed DLL\n")
endif()

step("msiexec /x ${msi} /qn" 300 msiexec /x ${msi} /qn)
installed(left)
if(EXISTS "${installdir}")
  string(APPEND failures "  after msiexec /x, C:\\${program_files}\\stellixJava is still there, holding: ${left}\n")
else()
  message("> C:\\${program_files}\\stellixJava removed, with every file in it")
endif()

# Nothing of this prefix's Wine may outlive the test.
execute_process(COMMAND ${WINESERVER} --kill TIMEOUT 60)
execute_process(COMMAND ${WINESERVER} --wait TIMEOUT 60)
if(failures)
  message(FATAL_ERROR "The MSI, installed under Wine:\n${failures}")
endif()
file(REMOVE_RECURSE ${WINEPREFIX})
