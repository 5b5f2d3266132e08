# 32-bit Windows (x86) with Debian's mingw-w64 cross compiler
# (apt-get install g++-mingw-w64-i686).
set(CMAKE_SYSTEM_PROCESSOR x86)
set(STELLIX_MINGW_TRIPLE i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw_toolchain_common.cmake)
