# cmake -DNAME=<stellixjava-V-windows-P> "-DFILES=<file;...>" -DOUT=<dir> -DWORK=<dir>
#       -DOBJDUMP=<objdump> -DWIXL=<wixl or empty> -DWXS=<template> -DARCH=<x86|x64> -DVERSION=<v>
#       -DMTIME=<date> [-DOSSLSIGNCODE=<osslsigncode> -DSIGN_CERT=<cert.pem> -DSIGN_KEY=<key.pem>]
#       -P package.cmake
#
# Makes the Windows packages from FILES, in this order: the files staged
# under WORK/NAME (each DLL Authenticode-signed when a certificate and key
# are given); refused if any DLL or program among them, or inside a jar among
# them, exports an operation of the guest statistics library (a copy of its
# face, such as the test stand-in, must never ship: it would shadow the real
# one); then OUT/NAME.zip, with everything under one top folder NAME, and,
# when WIXL is given, OUT/NAME.msi, which installs the same files under
# Program Files\stellixJava (signed too when a key is given).
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/pe_exports.cmake)

set(stage ${WORK}/${NAME})
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${stage} ${OUT})
set(names "")
foreach(file IN LISTS FILES)
  cmake_path(GET file FILENAME name)
  if(name IN_LIST names)
    message(FATAL_ERROR "two files named ${name} in the package")
  endif()
  list(APPEND names ${name})
  file(COPY_FILE ${file} ${stage}/${name})
endforeach()

if(SIGN_CERT OR SIGN_KEY)
  if(NOT SIGN_CERT OR NOT SIGN_KEY OR NOT OSSLSIGNCODE)
    message(FATAL_ERROR "signing needs both a certificate and its key, and osslsigncode")
  endif()
endif()
# Authenticode, SHA-256, with the product's name and no timestamp server
# (the build reaches no network).
function(sign file)
  if(SIGN_CERT)
    execute_process(COMMAND ${OSSLSIGNCODE} sign -certs ${SIGN_CERT} -key ${SIGN_KEY} -h sha256
                            -n "stellixJava ${VERSION}" -in ${file} -out ${file}.signed
      OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
    file(RENAME ${file}.signed ${file})
  endif()
endfunction()

# The guard: every PE file staged, and every one inside a staged jar.
set(refused "")
function(refuse_library_face pe shown)
  stellix_pe_exports(${OBJDUMP} ${pe} exports)
  list(FILTER exports INCLUDE REGEX "^_?Stellix_[A-Za-z0-9]+(@[0-9]+)?$")
  if(exports)
    list(GET exports 0 first)
    list(LENGTH exports count)
    set(refused "${refused}  ${shown} exports ${first} (and ${count} operations of the library in all)\n" PARENT_SCOPE)
  endif()
endfunction()
foreach(name IN LISTS names)
  if(name MATCHES "\\.(dll|exe)$")
    sign(${stage}/${name})
    refuse_library_face(${stage}/${name} ${name})
  elseif(name MATCHES "\\.jar$")
    set(inside ${WORK}/inside/${name})
    file(MAKE_DIRECTORY ${inside})
    execute_process(COMMAND ${CMAKE_COMMAND} -E tar xf ${stage}/${name} WORKING_DIRECTORY ${inside}
      COMMAND_ERROR_IS_FATAL ANY)
    file(GLOB_RECURSE natives RELATIVE ${inside} ${inside}/*.dll ${inside}/*.exe)
    foreach(native IN LISTS natives)
      refuse_library_face(${inside}/${native} ${name}!/${native})
    endforeach()
  endif()
endforeach()
if(refused)
  message(FATAL_ERROR "The package ${NAME} would ship a copy of the guest statistics library's face, "
                      "which would shadow the real library on the guest:\n${refused}")
endif()

# The zip, its entries in a fixed order and with the commit's date.
set(entries ${names})
list(SORT entries)
list(TRANSFORM entries PREPEND ${NAME}/)
file(REMOVE ${OUT}/${NAME}.zip)
execute_process(COMMAND ${CMAKE_COMMAND} -E tar cf ${OUT}/${NAME}.zip --format=zip "--mtime=${MTIME}" ${entries}
  WORKING_DIRECTORY ${WORK} COMMAND_ERROR_IS_FATAL ANY)

if(NOT WIXL)
  return()
endif()
# The installer: one component per file, each with a GUID derived from the
# platform and the file's name (the same in every build, as Windows Installer
# wants a component's GUID to stay), and a product code derived from the
# version: a new version is a new product that replaces the old one.
set(namespace 6f0e3c52-57a1-4b1e-9d3c-2f4b8a1e7c10)
string(UUID STELLIX_UPGRADE_CODE NAMESPACE ${namespace} NAME "upgrade ${ARCH}" TYPE SHA1 UPPER)
string(UUID STELLIX_PRODUCT_CODE NAMESPACE ${namespace} NAME "product ${ARCH} ${VERSION}" TYPE SHA1 UPPER)
if(ARCH STREQUAL "x64")
  set(STELLIX_PROGRAM_FILES ProgramFiles64Folder)
  set(STELLIX_WIN64 yes)
  set(STELLIX_PLATFORM_NAME "64-bit")
else()
  set(STELLIX_PROGRAM_FILES ProgramFilesFolder)
  set(STELLIX_WIN64 no)
  set(STELLIX_PLATFORM_NAME "32-bit")
endif()
set(STELLIX_VERSION ${VERSION})
set(STELLIX_COMPONENTS "")
set(STELLIX_COMPONENT_REFS "")
set(index 0)
foreach(name IN LISTS names)
  math(EXPR index "${index} + 1")
  string(UUID guid NAMESPACE ${namespace} NAME "component ${ARCH} ${name}" TYPE SHA1 UPPER)
  string(APPEND STELLIX_COMPONENTS
    "          <Component Id=\"File${index}\" Guid=\"${guid}\" Win64=\"${STELLIX_WIN64}\">\n"
    "            <File Id=\"File${index}\" Name=\"${name}\" Source=\"${NAME}/${name}\" KeyPath=\"yes\"/>\n"
    "          </Component>\n")
  string(APPEND STELLIX_COMPONENT_REFS "      <ComponentRef Id=\"File${index}\"/>\n")
endforeach()
configure_file(${WXS} ${WORK}/${NAME}.wxs @ONLY)
file(REMOVE ${OUT}/${NAME}.msi)
execute_process(COMMAND ${WIXL} -a ${ARCH} -o ${OUT}/${NAME}.msi ${NAME}.wxs WORKING_DIRECTORY ${WORK} COMMAND_ERROR_IS_FATAL ANY)
sign(${OUT}/${NAME}.msi)
