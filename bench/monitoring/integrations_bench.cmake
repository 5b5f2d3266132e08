# Compiles the Micrometer and OpenTelemetry rows of the monitoring benchmark on
# the class paths Maven resolved for those modules, and writes the benchmark's
# class path as a java launcher argument file.
#
# cmake -DJAVAC=... -DSOURCE=... -DCLASSES=... -DBASE=<class path of the rest> -DMODULES=<binary dirs> -DJARS=... -DARGFILE=... -P integrations_bench.cmake
set(classpath "${BASE}")
foreach(jar IN LISTS JARS)
  string(APPEND classpath ":${jar}")
endforeach()
foreach(dir IN LISTS MODULES)
  file(READ ${dir}/test.classpath cp)
  string(STRIP "${cp}" cp)
  string(APPEND classpath ":${cp}")
endforeach()
file(REMOVE_RECURSE ${CLASSES})
file(MAKE_DIRECTORY ${CLASSES})
execute_process(COMMAND ${JAVAC} --release 17 -encoding UTF-8 -d ${CLASSES} -cp "${classpath}" ${SOURCE}
  COMMAND_ERROR_IS_FATAL ANY)
file(WRITE ${ARGFILE} "-cp \"${CLASSES}:${classpath}\"\n")
