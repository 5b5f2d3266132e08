# Compiles the client's sources and packs them into a jar that two builds of
# one commit make byte for byte alike: a fresh class folder, the entries in
# sorted order, and every entry stamped with the source date, not the time of
# the build. javac -h writes the bridge's JNI header on the way.
#
# cmake -DJAVAC=... -DJAR=... -DFLAGS=... -DSOURCES=... -DCLASSES=... -DHEADERS=...
#       -DMANIFEST=... -DDATE=... -DOUTPUT=... -P build_jar.cmake
file(REMOVE_RECURSE ${CLASSES})
file(MAKE_DIRECTORY ${CLASSES} ${HEADERS})
execute_process(COMMAND ${JAVAC} ${FLAGS} -h ${HEADERS} -d ${CLASSES} ${SOURCES} COMMAND_ERROR_IS_FATAL ANY)
file(GLOB_RECURSE classes RELATIVE ${CLASSES} ${CLASSES}/*.class)
list(SORT classes)
file(REMOVE ${OUTPUT})
execute_process(COMMAND ${JAR} --create --file ${OUTPUT} --manifest ${MANIFEST} --date ${DATE} ${classes}
  WORKING_DIRECTORY ${CLASSES} COMMAND_ERROR_IS_FATAL ANY)
