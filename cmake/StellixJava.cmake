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

if(NOT CMAKE_CROSSCOMPILING)
  # Also finds libjvm, which only the native tests link (they embed a JVM).
  find_package(JNI REQUIRED)
  set(STELLIX_JNI_INCLUDE_DIRS ${JAVA_INCLUDE_PATH} ${JAVA_INCLUDE_PATH2})
endif()

# Warnings as errors for the project's own code.
add_library(stellix_warnings INTERFACE)
target_compile_options(stellix_warnings INTERFACE -Wall -Wextra -Werror -Wshadow -Wconversion -Wsign-conversion)
