# 64-bit Windows (x64) with Debian's mingw-w64 cross compiler
# (apt-get install g++-mingw-w64-x86-64).
set(CMAKE_SYSTEM_PROCESSOR AMD64)
set(STELLIX_MINGW_TRIPLE x86_64-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw_toolchain_common.cmake)
