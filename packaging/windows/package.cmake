# cmake -DNAME=<stellixjava-V-windows-P> "-DFILES=<file;...>" -DOUT=<dir> -DWORK=<dir>
#       -DOBJDUMP=<objdump> -DZIP=<zip> -DWIXL=<wixl or empty> -DMSIBUILD=<msibuild> -DWXS=<template>
#       -DARCH=<x86|x64> -DVERSION=<v> -DFILE_VERSION=<the DLL's a.b.c.d> -DEPOCH=<seconds>
#       -DABOUT_URL=<url> [-DOSSLSIGNCODE=<osslsigncode> -DSIGN_CERT=<cert.pem> -DSIGN_KEY=<key.pem>]
#       -P package.cmake
#
# Makes the Windows packages from FILES, in this order: the files staged
# under WORK/NAME; refused if any DLL or program among them, or inside a jar
# among them, exports an operation of the guest statistics library (a copy of
# its face, such as the test stand-in, must never ship: it would shadow the
# real one), and, when a certificate is given, if any of them is unsigned
# (the build signs the DLL before the jar packs it); then OUT/NAME.zip, with
# everything under one top folder NAME, and, when WIXL is given,
# OUT/NAME.msi, which installs the same files under Program
# Files\stellixJava or the INSTALLDIR given (signed too when a key is given).
# Two runs on the same files give the same zip, byte for byte.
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

# Every staged file the same in every build: its permissions and its date
# (the commit's) are what the zip records.
foreach(name IN LISTS names)
  file(CHMOD ${stage}/${name} PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
endforeach()

# The guard: every PE file staged, and every one inside a staged jar.
set(refused "")
function(refuse_library_face pe shown)
  if(SIGN_CERT)
    # Present, not trusted: the chain may end at a root this machine lacks.
    execute_process(COMMAND ${OSSLSIGNCODE} extract-signature -in ${pe} -out ${WORK}/signature.der
      RESULT_VARIABLE unsigned OUTPUT_QUIET ERROR_QUIET TIMEOUT 60)
    file(REMOVE ${WORK}/signature.der)
    if(unsigned)
      string(APPEND refused "  ${shown} is not signed\n")
    endif()
  endif()
  stellix_pe_exports(${OBJDUMP} ${pe} exports)
  list(FILTER exports INCLUDE REGEX "^_?Stellix_[A-Za-z0-9]+(@[0-9]+)?$")
  if(exports)
    list(GET exports 0 first)
    list(LENGTH exports count)
    string(APPEND refused "  ${shown} exports ${first} (and ${count} operations of the library in all)\n")
  endif()
  set(refused "${refused}" PARENT_SCOPE)
endfunction()
foreach(name IN LISTS names)
  if(name MATCHES "\\.(dll|exe)$")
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
  message(FATAL_ERROR "The package ${NAME} is refused: a copy of the guest statistics library's face "
                      "would shadow the real library on the guest, and a signed release ships no "
                      "unsigned file:\n${refused}")
endif()

# The zip: its entries in a fixed order, each dated with the commit's time
# (in UTC, as the zip's DOS dates have no zone) and without extra fields
# (-X: no Unix times or owners), no folder entries (-D).
foreach(name IN LISTS names)
  execute_process(COMMAND touch -d @${EPOCH} ${stage}/${name} COMMAND_ERROR_IS_FATAL ANY)
endforeach()
set(entries ${names})
list(SORT entries)
list(TRANSFORM entries PREPEND ${NAME}/)
file(REMOVE ${OUT}/${NAME}.zip)
execute_process(COMMAND ${CMAKE_COMMAND} -E env TZ=UTC ${ZIP} -X -D -q -9 ${OUT}/${NAME}.zip ${entries}
  WORKING_DIRECTORY ${WORK} COMMAND_ERROR_IS_FATAL ANY)

if(NOT WIXL)
  return()
endif()
# The installer. Every GUID is derived, the same in every build: the upgrade
# code from the platform; the product code from the platform and the version
# (a new version is a new product that replaces the old one; a rebuild of one
# version is the same product, reinstalled with REINSTALL=ALL
# REINSTALLMODE=vamus); each component's from the platform and the files it
# holds, as Windows Installer wants a component's GUID to stay; the package
# code from the files packed, so that the same files make the same package.
#
# The DLL is versioned (its File row carries its version and language): a
# repair or upgrade then keeps a newer DLL on disk, as a hotfix leaves it,
# and replaces an older, missing or damaged one. The jars share its component
# as its companions (their File rows name the DLL as their version): each jar
# carries that DLL for its loader and is built with it, so the pair is
# replaced, or kept, together. wixl writes neither, so the tables are
# completed after it.
set(namespace 6f0e3c52-57a1-4b1e-9d3c-2f4b8a1e7c10)
string(UUID STELLIX_UPGRADE_CODE NAMESPACE ${namespace} NAME "upgrade ${ARCH}" TYPE SHA1 UPPER)
string(UUID STELLIX_PRODUCT_CODE NAMESPACE ${namespace} NAME "product ${ARCH} ${VERSION}" TYPE SHA1 UPPER)
string(UUID STELLIX_INSTALLDIR_GUID NAMESPACE ${namespace} NAME "component ${ARCH} InstallDir" TYPE SHA1 UPPER)
if(ARCH STREQUAL "x64")
  set(STELLIX_PROGRAM_FILES ProgramFiles64Folder)
  set(STELLIX_WIN64 yes)
  set(STELLIX_PLATFORM_NAME "64-bit")
  set(template "x64;1033")
else()
  set(STELLIX_PROGRAM_FILES ProgramFilesFolder)
  set(STELLIX_WIN64 no)
  set(STELLIX_PLATFORM_NAME "32-bit")
  set(template "Intel;1033")  # the summary's name for x86
endif()
set(STELLIX_VERSION ${VERSION})
set(STELLIX_ABOUT_URL ${ABOUT_URL})
set(dll stellixJava.dll)
if(NOT dll IN_LIST names)
  message(FATAL_ERROR "no ${dll} among the packaged files")
endif()
# A File or Component key: the file's name with what a key may not hold as "_".
function(msi_key name out)
  string(REGEX REPLACE "[^A-Za-z0-9_.]" "_" key "${name}")
  set(${out} ${key} PARENT_SCOPE)
endfunction()
msi_key(${dll} dll_key)
set(jars ${names})
list(FILTER jars INCLUDE REGEX "\\.jar$")
set(STELLIX_COMPONENTS "")
set(STELLIX_COMPONENT_REFS "")
set(queries "UPDATE `File` SET `Version` = '${FILE_VERSION}', `Language` = '1033' WHERE `File` = '${dll_key}'"
            "DELETE FROM `MsiFileHash` WHERE `File_` = '${dll_key}'"
            # wixl marks every custom action no-impersonate; these only set properties.
            "UPDATE `CustomAction` SET `Type` = 51")
foreach(name IN LISTS names)
  if(name IN_LIST jars)
    continue()  # in the DLL's component
  endif()
  msi_key(${name} key)
  # A component's GUID names what it holds: the DLL's, with its companions.
  set(held ${name})
  if(name STREQUAL dll)
    list(APPEND held ${jars})
  endif()
  list(JOIN held " " held)
  string(UUID guid NAMESPACE ${namespace} NAME "component ${ARCH} ${held}" TYPE SHA1 UPPER)
  string(APPEND STELLIX_COMPONENTS
    "          <Component Id=\"${key}\" Guid=\"${guid}\" Win64=\"${STELLIX_WIN64}\">\n"
    "            <File Id=\"${key}\" Name=\"${name}\" Source=\"${NAME}/${name}\" KeyPath=\"yes\"/>\n")
  if(name STREQUAL dll)
    foreach(jar IN LISTS jars)
      msi_key(${jar} jar_key)
      string(APPEND STELLIX_COMPONENTS
        "            <File Id=\"${jar_key}\" Name=\"${jar}\" Source=\"${NAME}/${jar}\"/>\n")
      list(APPEND queries "UPDATE `File` SET `Version` = '${dll_key}' WHERE `File` = '${jar_key}'"
                          "DELETE FROM `MsiFileHash` WHERE `File_` = '${jar_key}'")
    endforeach()
  endif()
  string(APPEND STELLIX_COMPONENTS "          </Component>\n")
  string(APPEND STELLIX_COMPONENT_REFS "      <ComponentRef Id=\"${key}\"/>\n")
endforeach()
configure_file(${WXS} ${WORK}/${NAME}.wxs @ONLY)
set(msi ${OUT}/${NAME}.msi)
file(REMOVE ${msi})
execute_process(COMMAND ${WIXL} -a ${ARCH} -o ${msi} ${NAME}.wxs WORKING_DIRECTORY ${WORK} COMMAND_ERROR_IS_FATAL ANY)
set(query_args "")
foreach(query IN LISTS queries)
  list(APPEND query_args -q "${query}")
endforeach()
# The package code (the summary's revision number) from the files packed
# and the tables' completion.
set(content "${VERSION} ${ARCH} ${queries}")
foreach(name IN LISTS names)
  file(SHA256 ${stage}/${name} hash)
  string(APPEND content " ${name} ${hash}")
endforeach()
string(UUID package_code NAMESPACE ${namespace} NAME "package ${content}" TYPE SHA1 UPPER)
# -s sets the subject, author and template again with it.
execute_process(COMMAND ${MSIBUILD} ${msi} ${query_args}
                        -s "JNI bridge to the guest statistics library, for ${STELLIX_PLATFORM_NAME} Java"
                           "stellixJava developers" "${template}" "{${package_code}}"
  COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND ${CMAKE_COMMAND} -DOSSLSIGNCODE=${OSSLSIGNCODE} -DSIGN_CERT=${SIGN_CERT} -DSIGN_KEY=${SIGN_KEY}
                        -DVERSION=${VERSION} -DFILE=${msi} -P ${CMAKE_CURRENT_LIST_DIR}/../../cmake/win32/sign.cmake
  COMMAND_ERROR_IS_FATAL ANY)
