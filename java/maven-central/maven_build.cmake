# One Maven run for the modules built on Maven Central's libraries: the core
# as this build made it laid into the Maven cache (a stale copy of the same
# version would otherwise be kept), then `mvn package`, then each module's jar,
# sources and POM laid out beside the core's in the project's repository.
#
# cmake -DMVN=... -DCACHE=... -DCORE=<the core's folder in the project's repository> -DPOM=<aggregator>
#       -DTESTS=ON|OFF -DDATE=... -DREPO=... -DVERSION=... -DMODULES=<name|binary dir;...>
#       -DLAYOUT=<maven_repo.cmake> -P maven_build.cmake
file(REMOVE_RECURSE ${CACHE}/com/orvanta/stellix)
file(MAKE_DIRECTORY ${CACHE}/com/orvanta/stellix)
file(COPY ${CORE} DESTINATION ${CACHE}/com/orvanta/stellix)
set(skip "")
if(NOT TESTS)
  set(skip -Dmaven.test.skip=true)
endif()
# Bounded: a stalled download fails the build instead of hanging it.
execute_process(
  COMMAND timeout 900 ${MVN} -B -ntp -Dstyle.color=never -Dmaven.repo.local=${CACHE}
          -Dproject.build.outputTimestamp=${DATE} ${skip} -f ${POM} package
  RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "mvn package failed (${rc}) for the Micrometer and OpenTelemetry modules; "
                      "they need Maven Central (configure with -DSTELLIX_MAVEN_CENTRAL=OFF to build without them)")
endif()
foreach(module IN LISTS MODULES)
  string(REPLACE "|" ";" module "${module}")
  list(GET module 0 name)
  list(GET module 1 dir)
  execute_process(COMMAND ${CMAKE_COMMAND} -DARTIFACT=${name} -DREPO=${REPO} -DVERSION=${VERSION}
                          -DJAR=${dir}/target/${name}-${VERSION}.jar -DPOM=${dir}/${name}-${VERSION}.pom
                          -DSOURCES=${dir}/target/${name}-${VERSION}-sources.jar -P ${LAYOUT}
                  COMMAND_ERROR_IS_FATAL ANY)
endforeach()
# Each module's test class path as a java launcher argument file (java @file), for CTest.
foreach(module IN LISTS MODULES)
  string(REPLACE "|" ";" module "${module}")
  list(GET module 1 dir)
  file(READ ${dir}/test.classpath classpath)
  string(STRIP "${classpath}" classpath)
  file(WRITE ${dir}/test.argfile "-cp \"${dir}/target/test-classes:${dir}/target/classes:${classpath}\"\n")
endforeach()
