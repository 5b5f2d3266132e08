# Finds the JDK from the javac on PATH (its real path, since Debian links it
# through /etc/alternatives) and the JNI headers inside it. Only headers are
# used from the kit; nothing of it is linked into the bridge.
if(NOT JAVA_HOME AND NOT DEFINED ENV{JAVA_HOME})
  find_program(STELLIX_JAVAC_PROGRAM javac REQUIRED)
  file(REAL_PATH "${STELLIX_JAVAC_PROGRAM}" _stellix_javac)
  cmake_path(GET _stellix_javac PARENT_PATH _stellix_jdk_bin)
  cmake_path(GET _stellix_jdk_bin PARENT_PATH _stellix_jdk)
  set(JAVA_HOME "${_stellix_jdk}" CACHE PATH "JDK that provides javac and the JNI headers")
endif()

find_package(Java 17 REQUIRED COMPONENTS Runtime Development)
include(UseJava)

if(WIN32)
  # The JDK's jni.h with our own win32 jni_md.h ahead of it; the JDK's
  # platform folder (the Linux jni_md.h) stays off the path.
  find_path(STELLIX_JNI_H_DIR jni.h PATHS ${JAVA_HOME}/include $ENV{JAVA_HOME}/include
    NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH REQUIRED)
  set(STELLIX_JNI_INCLUDE_DIRS ${PROJECT_SOURCE_DIR}/cmake/win32 ${STELLIX_JNI_H_DIR})
  # stellixJava.dll and stellix.dll, not mingw's libstellixJava.dll.
  set(CMAKE_SHARED_LIBRARY_PREFIX "")
elseif(NOT CMAKE_CROSSCOMPILING)
  # Also finds libjvm, which only the native tests link (they embed a JVM).
  # Nothing uses AWT, which a headless JDK (the i386 one) lacks.
  find_package(JNI REQUIRED COMPONENTS JVM)
  set(STELLIX_JNI_INCLUDE_DIRS ${JAVA_INCLUDE_PATH} ${JAVA_INCLUDE_PATH2})
endif()

# Warnings as errors for the project's own code.
add_library(stellix_warnings INTERFACE)
# -Wmissing-declarations: a JNI entry point whose parameters differ from the
# generated header's would otherwise compile as a C++ overload, unexported.
target_compile_options(stellix_warnings INTERFACE
  -Wall -Wextra -Werror -Wshadow -Wconversion -Wsign-conversion -Wmissing-declarations)
