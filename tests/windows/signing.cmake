# cmake -DOPENSSL=<openssl> -DOSSLSIGNCODE=<osslsigncode> -DSOURCE=<source tree> -DTOOLCHAIN=<toolchain file>
#       -DGENERATOR=<generator> -DBUILD_TYPE=<build type> -DNAME=<package name>
#       "-DPACKAGE_COMMAND=<the package step's command>" "-DFILES=<what this unsigned build ships>"
#       "-DCHECK_TABLES=<check_tables.cmake's -D arguments but DLL>" -DWORK=<dir>
#       -P signing.cmake
#
# A release signed as one is built, with a throwaway certificate made here:
# a build of its own (this platform's, without tests) given the certificate
# signs the DLL before the jar packs it, so the zip's DLL, the DLL inside the
# zip's jar and the MSI all verify with osslsigncode against that
# certificate, the signed DLL's tables still hold, and a signed DLL with one
# byte changed no longer verifies. The package step refuses to sign a
# release whose DLL, beside the jar or inside it, is unsigned.
cmake_minimum_required(VERSION 3.25)
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK}/unpacked ${WORK}/jar)
execute_process(COMMAND ${OPENSSL} req -x509 -newkey rsa:2048 -nodes -days 2
                        -subj "/CN=stellixJava throwaway test signer" -addext extendedKeyUsage=codeSigning
                        -keyout ${WORK}/key.pem -out ${WORK}/cert.pem
  OUTPUT_QUIET ERROR_QUIET TIMEOUT 60 COMMAND_ERROR_IS_FATAL ANY)

set(failures "")
# An unsigned build's files, packaged with the certificate: refused, naming both copies of the DLL.
execute_process(COMMAND ${PACKAGE_COMMAND} "-DFILES=${FILES}" -DOSSLSIGNCODE=${OSSLSIGNCODE}
                        -DSIGN_CERT=${WORK}/cert.pem -DSIGN_KEY=${WORK}/key.pem -DOUT=${WORK}/refused
                        -DWORK=${WORK}/refused-stage -P ${SOURCE}/packaging/windows/package.cmake
  OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc TIMEOUT 120)
string(REGEX REPLACE "[ \n]+" " " err "${err}")
if(NOT rc EQUAL 0 AND err MATCHES " stellixJava.dll is not signed "
   AND err MATCHES " stellixjava.jar!/com/orvanta/stellix/natives/windows-[a-z0-9_]+/stellixJava.dll is not signed")
  message("ok   unsigned files in a signed release refused")
else()
  string(APPEND failures "  an unsigned build packaged with a certificate: exit ${rc}, not both copies refused\n${err}\n")
endif()

# The release as built with the certificate.
execute_process(COMMAND ${CMAKE_COMMAND} -S ${SOURCE} -B ${WORK}/tree -G ${GENERATOR} --toolchain ${TOOLCHAIN}
                        -DCMAKE_BUILD_TYPE=${BUILD_TYPE} -DSTELLIX_BUILD_TESTS=OFF
                        -DSTELLIX_SIGNING_CERT=${WORK}/cert.pem -DSTELLIX_SIGNING_KEY=${WORK}/key.pem
  OUTPUT_FILE ${WORK}/configure.log ERROR_FILE ${WORK}/configure.log RESULT_VARIABLE rc TIMEOUT 240)
if(rc EQUAL 0)
  execute_process(COMMAND ${CMAKE_COMMAND} --build ${WORK}/tree --target windows-packages
    OUTPUT_FILE ${WORK}/build.log ERROR_FILE ${WORK}/build.log RESULT_VARIABLE rc TIMEOUT 240)
endif()
if(NOT rc EQUAL 0)
  file(READ ${WORK}/build.log log)
  message(FATAL_ERROR "the signed build failed (${rc}); ${WORK}/configure.log, build.log:\n${log}")
endif()
set(packages ${WORK}/tree/packages)
execute_process(COMMAND ${CMAKE_COMMAND} -E tar xf ${packages}/${NAME}.zip WORKING_DIRECTORY ${WORK}/unpacked
  COMMAND_ERROR_IS_FATAL ANY)
set(dll ${WORK}/unpacked/${NAME}/stellixJava.dll)
execute_process(COMMAND ${CMAKE_COMMAND} -E tar xf ${WORK}/unpacked/${NAME}/stellixjava.jar WORKING_DIRECTORY ${WORK}/jar
  COMMAND_ERROR_IS_FATAL ANY)
file(GLOB jar_dll ${WORK}/jar/com/orvanta/stellix/natives/windows-*/stellixJava.dll)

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
if(jar_dll)
  verify(${jar_dll} ON)
else()
  string(APPEND failures "  the zip's jar holds no Windows DLL\n")
endif()
verify(${packages}/${NAME}.msi ON)
verify(${WORK}/changed.dll OFF)
execute_process(COMMAND ${CHECK_TABLES} -DDLL=${dll} -P ${SOURCE}/tests/windows/check_tables.cmake
  RESULT_VARIABLE rc TIMEOUT 60)
if(NOT rc EQUAL 0)
  string(APPEND failures "  the signed DLL's tables differ (above)\n")
endif()
if(failures)
  message(FATAL_ERROR "Signing:\n${failures}")
endif()
file(REMOVE_RECURSE ${WORK}/tree)
