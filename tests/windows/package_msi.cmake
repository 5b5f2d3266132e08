# cmake -DWINE=<wine> -DWINESERVER=<wineserver> -DX86=<ON|OFF> -DMSI=<package.msi>
#       -DSTAGED=<folder of the packaged files> "-DPACKAGE_COMMAND=<the package step's command>"
#       "-DFILES=<what ships>" -DPLATFORM=<windows-x86|windows-x86_64> -DFILE_VERSION=<the DLL's a.b.c.d>
#       -DMSIINFO=<msiinfo> -DHARNESS=<stellix_bridge_test.exe> -DSTANDIN=<stellix.dll> -DWORK=<dir>
#       -P package_msi.cmake
#
# The MSI as an administrator runs it with Windows Installer (Wine's
# msiexec), in a 64-bit Wine prefix of its own made afresh under WORK, as on
# the 64-bit Windows that most guests run (the 32-bit package through
# WoW64), with the stand-in put where the guest's own library would be, in
# the system folder of its width. Its File table gives the DLL its version,
# and the jar the DLL as companion. Then, in turn:
#   msiexec /i /qn INSTALLDIR=<a folder with a space>: every packaged file
#     there, byte for byte; the harness passes against the installed DLL;
#     the uninstall entry removes (/X), names the folder, the readme and
#     the project's page;
#   a repair (REINSTALLMODE=omus) with a newer DLL in place keeps it; with the DLL
#     damaged, puts the packaged one back; both in the same folder;
#   a rebuild of the version (another readme) over it with REINSTALL=ALL
#     REINSTALLMODE=vamus: its readme installed, still one product;
#   msiexec /i of the next version (the same files packaged as 0.1.1), /qn
#     and without INSTALLDIR: into the same folder, the jar still
#     stellixjava.jar, one uninstall entry left;
#   the uninstall entry's UninstallString run with /qn: every file, the
#     folder, the entry and the remembered folder gone;
#   msiexec /i again, without INSTALLDIR: under Program Files\stellixJava
#     (Program Files (x86) for the 32-bit package); msiexec /x removes it.
# Each step is printed, a transcript of the administrator's session.
cmake_minimum_required(VERSION 3.25)
set(WINEPREFIX ${WORK}/prefix)
set(WINEARCH win64)
if(X86)
  set(system_folder syswow64)
  set(program_files "Program Files (x86)")
  set(view /reg:32)  # the registry as 32-bit programs see it (Wow6432Node)
else()
  set(system_folder system32)
  set(program_files "Program Files")
  set(view /reg:64)
endif()
set(software "HKLM\\Software")
include(${CMAKE_CURRENT_LIST_DIR}/wine_env.cmake)

file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK}/harness)
set(failures "")
macro(fail text)
  string(APPEND failures "  ${text}\n")
endmacro()

# The next version: the same files, packaged as 0.1.1.
set(next_name stellixjava-0.1.1-${PLATFORM})
execute_process(COMMAND ${PACKAGE_COMMAND} "-DFILES=${FILES}" -DVERSION=0.1.1 -DNAME=${next_name}
                        -DOUT=${WORK}/next -DWORK=${WORK}/next-stage
                        -P ${CMAKE_CURRENT_LIST_DIR}/../../packaging/windows/package.cmake
  TIMEOUT 120 COMMAND_ERROR_IS_FATAL ANY)
set(next_msi ${WORK}/next/${next_name}.msi)
# A rebuild of this version with one file changed (its readme): the same
# product, another package.
file(MAKE_DIRECTORY ${WORK}/rebuilt-files)
set(rebuilt_files "")
foreach(file IN LISTS FILES)
  if(file MATCHES "/README.txt$")
    file(READ ${file} text)
    file(WRITE ${WORK}/rebuilt-files/README.txt "${text}Rebuilt.\r\n")
    set(file ${WORK}/rebuilt-files/README.txt)
  endif()
  list(APPEND rebuilt_files ${file})
endforeach()
execute_process(COMMAND ${PACKAGE_COMMAND} "-DFILES=${rebuilt_files}" -DOUT=${WORK}/rebuilt -DWORK=${WORK}/rebuilt-stage
                        -P ${CMAKE_CURRENT_LIST_DIR}/../../packaging/windows/package.cmake
  TIMEOUT 120 COMMAND_ERROR_IS_FATAL ANY)
cmake_path(GET MSI FILENAME msi_name)
set(rebuilt_msi ${WORK}/rebuilt/${msi_name})
foreach(package IN ITEMS MSI rebuilt_msi)
  execute_process(COMMAND ${MSIINFO} suminfo ${${package}} OUTPUT_VARIABLE summary COMMAND_ERROR_IS_FATAL ANY)
  string(REGEX MATCH "Revision number \\(UUID\\): ({[0-9A-F-]+})" ignored "${summary}")
  set(${package}_code "${CMAKE_MATCH_1}")
  execute_process(COMMAND ${MSIINFO} export ${${package}} Property OUTPUT_VARIABLE properties COMMAND_ERROR_IS_FATAL ANY)
  string(REGEX MATCH "\nProductCode\t({[0-9A-F-]+})" ignored "${properties}")
  set(${package}_product "${CMAKE_MATCH_1}")
endforeach()
message("> the rebuilt package: product ${rebuilt_msi_product} (the first: ${MSI_product}), "
        "package ${rebuilt_msi_code} (the first: ${MSI_code})")
if(NOT rebuilt_msi_product STREQUAL MSI_product OR rebuilt_msi_code STREQUAL MSI_code OR NOT MSI_code)
  fail("a rebuild of one version with another file is not the same product in another package")
endif()

# The File table: the DLL versioned, with its language; the jar its companion; no hash row for either.
execute_process(COMMAND ${MSIINFO} export ${MSI} File OUTPUT_VARIABLE file_table COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND ${MSIINFO} export ${MSI} MsiFileHash OUTPUT_VARIABLE hash_table COMMAND_ERROR_IS_FATAL ANY)
message("> the File table:\n${file_table}")
if(NOT file_table MATCHES "\nstellixJava.dll\tstellixJava.dll\tstellixJava.dll\t[0-9]+\t${FILE_VERSION}\t1033\t")
  fail("the File table gives stellixJava.dll no version ${FILE_VERSION} and language 1033")
endif()
if(NOT file_table MATCHES "\nstellixjava.jar\tstellixJava.dll\tstellixjava.jar\t[0-9]+\tstellixJava.dll\t\t")
  fail("the File table does not make stellixjava.jar a companion of stellixJava.dll")
endif()
if(hash_table MATCHES "\n(stellixJava.dll|stellixjava.jar)\t")
  fail("MsiFileHash has a row for ${CMAKE_MATCH_1}, which is versioned")
endif()

# Nothing of this prefix's Wine may outlive the test.
macro(stop_wine)
  execute_process(COMMAND ${WINESERVER} --kill TIMEOUT 60)
  execute_process(COMMAND ${WINESERVER} --wait TIMEOUT 60)
endmacro()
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
# Runs a command line as an administrator types it, from a batch file under
# Wine's cmd, which hands it to the program unchanged. A property value with
# a space is written PROPERTY="value", the form Windows Installer documents;
# as one argument of wine's own, it would reach msiexec whole in quotes
# ("PROPERTY=value"), which Wine 10's msiexec quotes once more and then
# refuses as unbalanced (exit 103, nothing installed).
function(typed_step timeout line)
  file(WRITE ${WORK}/harness/typed.cmd "@${line}\r\n@exit /b %ERRORLEVEL%\r\n")
  windows_path(${WORK}/harness/typed.cmd script)
  step("${line}" ${timeout} cmd /c ${script})
  set(step_output "${step_output}" PARENT_SCOPE)
  set(failures "${failures}" PARENT_SCOPE)
endfunction()
# The value of a registry value, as reg query prints it (empty when there is none).
function(registry key name out)
  execute_process(COMMAND ${WINE} reg query "${key}" /v ${name} ${view}
    OUTPUT_FILE ${WORK}/reg.out ERROR_FILE ${WORK}/reg.err RESULT_VARIABLE rc TIMEOUT 60)
  file(READ ${WORK}/reg.out text)
  set(value "")
  if(rc EQUAL 0 AND text MATCHES "${name} +REG_[A-Z_]+ +([^\r\n]*)")
    set(value "${CMAKE_MATCH_1}")
  endif()
  set(${out} "${value}" PARENT_SCOPE)
endfunction()
function(installed folder out)
  file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE "${folder}" "${folder}/*")
  list(SORT files)
  set(${out} "${files}" PARENT_SCOPE)
endfunction()
function(same_file a b out)
  execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files "${a}" "${b}" RESULT_VARIABLE differs)
  if(differs)
    set(${out} OFF PARENT_SCOPE)
  else()
    set(${out} ON PARENT_SCOPE)
  endif()
endfunction()
# The uninstall entries of this package's upgrade code, by product code.
function(uninstall_entries out)
  execute_process(COMMAND ${WINE} reg query "${software}\\Microsoft\\Windows\\CurrentVersion\\Uninstall" ${view}
    OUTPUT_FILE ${WORK}/reg.out ERROR_FILE ${WORK}/reg.err TIMEOUT 60)
  file(STRINGS ${WORK}/reg.out keys REGEX "Uninstall\\\\{[0-9A-F-]+}")
  list(TRANSFORM keys REPLACE "^.*Uninstall\\\\({[0-9A-F-]+}).*$" "\\1")
  set(entries "")
  foreach(code IN LISTS keys)
    registry("${software}\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\${code}" DisplayName name)
    if(name MATCHES "^stellixJava ")
      list(APPEND entries "${code}")
    endif()
  endforeach()
  set(${out} "${entries}" PARENT_SCOPE)
endfunction()

step("wineboot --init (a fresh ${WINEARCH} prefix)" 300 wineboot --init)
# The wine server keeps the prefix's registry in memory until it ends.
execute_process(COMMAND ${WINESERVER} --wait TIMEOUT 120)
file(COPY ${STANDIN} DESTINATION ${WINEPREFIX}/drive_c/windows/${system_folder})
message("> stellix.dll (the stand-in) put in C:\\windows\\${system_folder}")

set(custom_windows "C:\\Tools\\Stellix Java")
set(custom "${WINEPREFIX}/drive_c/Tools/Stellix Java")
set(default "${WINEPREFIX}/drive_c/${program_files}/stellixJava")
file(GLOB staged LIST_DIRECTORIES false RELATIVE ${STAGED} ${STAGED}/*)
list(SORT staged)
# Every packaged file, byte for byte, in the custom folder, and none in the default one.
function(check_installed when)
  installed("${custom}" files)
  message("> under ${custom_windows}, ${when}:")
  foreach(file IN LISTS files)
    file(SIZE "${custom}/${file}" size)
    message("  ${size}\t${file}")
  endforeach()
  if(NOT files STREQUAL staged)
    set(failures "${failures}  ${when}: ${custom_windows} holds\n    ${files}\n  not the packaged\n    ${staged}\n" PARENT_SCOPE)
    return()
  endif()
  foreach(file IN LISTS files)
    same_file("${custom}/${file}" "${STAGED}/${file}" same)
    if(NOT same)
      set(failures "${failures}  ${when}: ${file} installed unlike the packaged one\n" PARENT_SCOPE)
    endif()
  endforeach()
  if(EXISTS "${default}")
    set(failures "${failures}  ${when}: C:\\${program_files}\\stellixJava made as well\n" PARENT_SCOPE)
  endif()
endfunction()

windows_path(${MSI} msi)
typed_step(300 "msiexec /i ${msi} /qn INSTALLDIR=\"${custom_windows}\"")
check_installed("installed")
file(COPY ${HARNESS} DESTINATION ${WORK}/harness)
cmake_path(GET HARNESS FILENAME harness)
step("${harness} \"${custom_windows}\\stellixJava.dll\"" 120 ${WORK}/harness/${harness} "${custom_windows}\\stellixJava.dll")
if(NOT step_output MATCHES "[0-9]+ checks, 0 failed")
  fail("the harness did not pass against the installed DLL")
endif()

uninstall_entries(entries)
message("> uninstall entries: ${entries}")
list(LENGTH entries count)
if(NOT count EQUAL 1)
  # Every later step repairs, upgrades or removes this one product.
  fail("${count} uninstall entries after the install, not 1: ${entries}")
  stop_wine()
  message(FATAL_ERROR "The MSI, under Wine's Windows Installer:\n${failures}")
endif()
set(product ${entries})
set(entry "${software}\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\${product}")
# What the entry must say, value by value.
foreach(row IN ITEMS "UninstallString|^MsiExec.exe /X${product}$"
                     "InstallLocation|^C:\\\\Tools\\\\Stellix Java\\\\?$"
                     "HelpLink|^C:\\\\Tools\\\\Stellix Java\\\\README.txt$"
                     "URLInfoAbout|^https?://"
                     "NoModify|^0x1$"
                     "DisplayVersion|^0.1.0$")
  string(REPLACE "|" ";" row "${row}")
  list(GET row 0 name)
  list(GET row 1 expected)
  registry("${entry}" ${name} value)
  message("  ${name}: ${value}")
  if(NOT value MATCHES "${expected}")
    fail("the uninstall entry's ${name} is \"${value}\", not ${expected}")
  endif()
endforeach()
registry("${software}\\stellixJava" InstallDir remembered)
message("> ${software}\\stellixJava InstallDir (${view}): ${remembered}")

# Repairs in Windows Installer's default mode (omus), as msiexec /fomus runs
# them (Wine's msiexec does not run /f: it passes the package where a product
# code belongs; the REINSTALL properties are the same repair): a newer DLL
# (a hotfix: the same file with its version raised to .1) is kept, and so is
# the jar beside it; a damaged DLL (cut short: no version left to read) is
# replaced by the packaged one.
file(READ "${custom}/stellixJava.dll" hex HEX)
string(FIND "${hex}" "bd04effe" at)  # VS_FIXEDFILEINFO's signature
math(EXPR least "${at} / 2 + 12")    # dwFileVersionLS
file(COPY_FILE "${custom}/stellixJava.dll" ${WORK}/newer.dll)
execute_process(COMMAND sh -c "printf '\\001' | dd of=${WORK}/newer.dll bs=1 seek=${least} conv=notrunc status=none"
  TIMEOUT 30 COMMAND_ERROR_IS_FATAL ANY)
file(COPY_FILE ${WORK}/newer.dll "${custom}/stellixJava.dll")
message("> stellixJava.dll replaced by a newer one (file version .1 higher)")
step("msiexec /i ${msi} REINSTALL=ALL REINSTALLMODE=omus /qn" 300
     msiexec /i ${msi} REINSTALL=ALL REINSTALLMODE=omus /qn)
same_file(${WORK}/newer.dll "${custom}/stellixJava.dll" kept)
same_file("${STAGED}/stellixjava.jar" "${custom}/stellixjava.jar" jar_kept)
if(kept AND jar_kept)
  message("> the newer stellixJava.dll kept, stellixjava.jar with it")
else()
  fail("the repair replaced the newer stellixJava.dll (kept: ${kept}) or the jar (kept: ${jar_kept})")
endif()
file(REMOVE "${custom}/stellixJava.dll")
execute_process(COMMAND sh -c "head -c 4096 '${STAGED}/stellixJava.dll' > '${custom}/stellixJava.dll'"
  TIMEOUT 30 COMMAND_ERROR_IS_FATAL ANY)
message("> stellixJava.dll damaged (cut to its first 4096 bytes)")
step("msiexec /i ${msi} REINSTALL=ALL REINSTALLMODE=omus /qn" 300
     msiexec /i ${msi} REINSTALL=ALL REINSTALLMODE=omus /qn)
check_installed("repaired")

# The rebuild over the installed build, as the readme says: every file rewritten.
windows_path(${rebuilt_msi} rebuilt)
step("msiexec /i ${rebuilt} REINSTALL=ALL REINSTALLMODE=vamus /qn" 300
     msiexec /i ${rebuilt} REINSTALL=ALL REINSTALLMODE=vamus /qn)
same_file(${WORK}/rebuilt-files/README.txt "${custom}/README.txt" rebuilt_readme)
uninstall_entries(entries)
if(rebuilt_readme AND entries STREQUAL product)
  message("> the rebuild's README.txt installed over the first build's; one uninstall entry")
else()
  fail("the rebuild reinstalled: its README.txt there ${rebuilt_readme}, uninstall entries ${entries}")
endif()

# The next version, without INSTALLDIR: the folder is remembered.
windows_path(${next_msi} next)
step("msiexec /i ${next} /qn" 300 msiexec /i ${next} /qn)
check_installed("upgraded to 0.1.1")
uninstall_entries(entries)
message("> uninstall entries: ${entries}")
list(LENGTH entries count)
if(NOT count EQUAL 1 OR entries STREQUAL product)
  fail("after the upgrade, uninstall entries ${entries}: not the one new product")
else()
  set(entry "${software}\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\${entries}")
  registry("${entry}" DisplayVersion version)
  message("  DisplayVersion: ${version}")
endif()

# Removal as a deployment script does it: the entry's own command, with /qn.
registry("${entry}" UninstallString uninstall)
separate_arguments(uninstall WINDOWS_COMMAND "${uninstall}")
list(JOIN uninstall " " shown)
step("${shown} /qn" 300 ${uninstall} /qn)
installed("${custom}" left)
uninstall_entries(entries)
registry("${software}\\stellixJava" InstallDir remembered)
if(EXISTS "${custom}" OR entries OR remembered)
  fail("after the UninstallString, left: files ${left}, entries ${entries}, remembered folder ${remembered}")
else()
  message("> ${custom_windows} removed, with every file in it; no uninstall entry, no remembered folder")
endif()

# A fresh install without INSTALLDIR: the remembered folder went with the
# product, so the package's own default is used again.
step("msiexec /i ${next} /qn" 300 msiexec /i ${next} /qn)
installed("${default}" files)
if(NOT files STREQUAL staged)
  fail("installed afresh, C:\\${program_files}\\stellixJava holds ${files}, not the packaged ${staged}")
else()
  message("> installed afresh into C:\\${program_files}\\stellixJava")
endif()
step("msiexec /x ${next} /qn" 300 msiexec /x ${next} /qn)
if(EXISTS "${default}")
  fail("after msiexec /x, C:\\${program_files}\\stellixJava is still there")
endif()

stop_wine()
if(failures)
  message(FATAL_ERROR "The MSI, under Wine's Windows Installer:\n${failures}")
endif()
file(REMOVE_RECURSE ${WINEPREFIX})
