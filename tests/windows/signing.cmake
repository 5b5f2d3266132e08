# cmake -DOPENSSL=<openssl> -DOSSLSIGNCODE=<osslsigncode> "-DPACKAGE_COMMAND=<the package step's command>"
#       "-DFILES=<what ships>" -DNAME=<package name> "-DCHECK_TABLES=<check_tables.cmake's -D arguments but DLL>"
#       -DWORK=<dir>
#       -P signing.cmake
#
# The packages signed as a release is, with a throwaway certificate made
# here: the DLL inside the zip and the MSI verify with osslsigncode against
# that certificate, the DLL's tables still hold, and a signed DLL with one
# byte changed no longer verifies.
cmake_minimum_required(VERSION 3.25)
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK}/unpacked)
execute_process(COMMAND ${OPENSSL} req -x509 -newkey rsa:2048 -nodes -days 2
                        -subj "/CN=stellixJava throwaway test signer" -addext extendedKeyUsage=codeSigning
                        -keyout ${WORK}/key.pem -out ${WORK}/cert.pem
  OUTPUT_QUIET ERROR_QUIET TIMEOUT 60 COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND ${PACKAGE_COMMAND} "-DFILES=${FILES}" -DOSSLSIGNCODE=${OSSLSIGNCODE}
                        -DSIGN_CERT=${WORK}/cert.pem -DSIGN_KEY=${WORK}/key.pem -DOUT=${WORK}/out -DWORK=${WORK}/stage
                        -P ${CMAKE_CURRENT_LIST_DIR}/../../packaging/windows/package.cmake
  TIMEOUT 120 COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND ${CMAKE_COMMAND} -E tar xf ${WORK}/out/${NAME}.zip WORKING_DIRECTORY ${WORK}/unpacked
  COMMAND_ERROR_IS_FATAL ANY)
set(dll ${WORK}/unpacked/${NAME}/stellixJava.dll)
# One byte of the code changed in a copy (the first section starts at 1024).
file(COPY_FILE ${dll} ${WORK}/changed.dll)
file(READ ${dll} byte OFFSET 1100 LIMIT 1 HEX)
if(byte STREQUAL "00")
  set(replacement "\\377")
else()
  set(replacement "\\000")
endif()
execute_process(COMMAND sh -c "printf '${replacement}' | dd of=${WORK}/changed.dll bs=1 seek=1100 conv=notrunc status=none"
  TIMEOUT 30 COMMAND_ERROR_IS_FATAL ANY)

set(failures "")
function(verify file expect_ok)
  execute_process(COMMAND ${OSSLSIGNCODE} verify -CAfile ${WORK}/cert.pem -in ${file}
    OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc TIMEOUT 60)
  cmake_path(RELATIVE_PATH file BASE_DIRECTORY ${WORK} OUTPUT_VARIABLE shown)
  string(REGEX MATCH "Subject: [^\n]*" subject "${out}")
  if(expect_ok AND rc EQUAL 0 AND out MATCHES "Signature verification: ok" AND subject)
    message("ok   ${shown}: signed, ${subject}, verified")
  elseif(NOT expect_ok AND NOT rc EQUAL 0)
    message("ok   ${shown}: changed after signing, refused")
  else()
    set(failures "${failures}  ${shown}: osslsigncode verify exit ${rc}\n${out}${err}" PARENT_SCOPE)
  endif()
endfunction()
verify(${dll} ON)
verify(${WORK}/out/${NAME}.msi ON)
verify(${WORK}/changed.dll OFF)
execute_process(COMMAND ${CHECK_TABLES} -DDLL=${dll} -P ${CMAKE_CURRENT_LIST_DIR}/check_tables.cmake
  RESULT_VARIABLE rc TIMEOUT 60)
if(NOT rc EQUAL 0)
  string(APPEND failures "  the signed DLL's tables differ (above)\n")
endif()
if(failures)
  message(FATAL_ERROR "Signing:\n${failures}")
endif()
