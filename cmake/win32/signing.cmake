# Authenticode signing of what a Windows build ships, when a certificate and
# its key are named. The DLL is signed where it is made (bin/), before
# anything copies it: the jar's natives, the zip, the MSI and cmake --install
# all take that one signed file, so no unsigned copy of it can travel inside
# the jar and be extracted by the loader. The MSI is signed by the package step.
set(STELLIX_SIGNING_CERT "" CACHE FILEPATH "PEM certificate (chain) that signs the Windows DLL and MSI; empty: unsigned")
set(STELLIX_SIGNING_KEY "" CACHE FILEPATH "PEM private key of STELLIX_SIGNING_CERT")
set(STELLIX_OSSLSIGNCODE "")
if(STELLIX_SIGNING_CERT OR STELLIX_SIGNING_KEY)
  if(NOT STELLIX_SIGNING_CERT OR NOT STELLIX_SIGNING_KEY)
    message(FATAL_ERROR "Signing needs both STELLIX_SIGNING_CERT and STELLIX_SIGNING_KEY")
  endif()
  find_program(STELLIX_OSSLSIGNCODE_PROGRAM osslsigncode REQUIRED)
  set(STELLIX_OSSLSIGNCODE ${STELLIX_OSSLSIGNCODE_PROGRAM})
endif()
# The arguments of sign.cmake, for a build step or the package step.
set(STELLIX_SIGN_ARGS -DOSSLSIGNCODE=${STELLIX_OSSLSIGNCODE} -DSIGN_CERT=${STELLIX_SIGNING_CERT}
    -DSIGN_KEY=${STELLIX_SIGNING_KEY} -DVERSION=${PROJECT_VERSION})
