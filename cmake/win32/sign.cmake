# cmake -DOSSLSIGNCODE=<osslsigncode> -DSIGN_CERT=<cert.pem> -DSIGN_KEY=<key.pem> -DVERSION=<v>
#       -DFILE=<file> -P sign.cmake
#
# Signs FILE in place (Authenticode, SHA-256, with the product's name); does
# nothing when no certificate is named. No time stamp server: the build
# reaches no network.
cmake_minimum_required(VERSION 3.25)
if(NOT SIGN_CERT)
  return()
endif()
execute_process(COMMAND ${OSSLSIGNCODE} sign -certs ${SIGN_CERT} -key ${SIGN_KEY} -h sha256
                        -n "stellixJava ${VERSION}" -in ${FILE} -out ${FILE}.signed
  OUTPUT_QUIET TIMEOUT 120 COMMAND_ERROR_IS_FATAL ANY)
file(RENAME ${FILE}.signed ${FILE})
