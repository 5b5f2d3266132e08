# What both mingw-w64 toolchains share; each sets STELLIX_MINGW_TRIPLE and
# CMAKE_SYSTEM_PROCESSOR first, then includes this file. The posix thread
# flavour, because the stand-in library uses std::mutex, which GCC 12's win32
# flavour lacks.
set(CMAKE_SYSTEM_NAME Windows)

find_program(CMAKE_CXX_COMPILER NAMES ${STELLIX_MINGW_TRIPLE}-g++-posix REQUIRED)
find_program(CMAKE_RC_COMPILER NAMES ${STELLIX_MINGW_TRIPLE}-windres REQUIRED)
find_program(STELLIX_MINGW_OBJDUMP NAMES ${STELLIX_MINGW_TRIPLE}-objdump REQUIRED)

set(CMAKE_FIND_ROOT_PATH /usr/${STELLIX_MINGW_TRIPLE})
# Programs (javac, java, wine) come from the host; libraries and headers from the target.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The mingw runtime (libgcc, libstdc++, winpthread) linked in, so that no DLL
# of it has to travel with ours: a Windows JVM would not find one. This serves
# the stand-in and the test programs; the bridge links no runtime at all
# (apps/stellixJava).
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
