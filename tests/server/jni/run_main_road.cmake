# The main road from Java on one data set: makes the replay schedule with the converter, runs the
# Java host under -Xcheck:jni with the data clock at rate K, then checks the decoded-result
# table's bounds. Fails when a step fails, when the JVM warns about a native method, or when a
# bound is not met.
#
# -DJAVA -DCLASSPATH -DLIB -DCONVERT -DCHECK -DWORK -DK
# -DCONVERT_ARGS (';'-list for orbilink_replay_convert before the output path; every file among
# them must exist, else the run reports "data set absent" and ends)
# -DHOST_ARGS (';'-list after the host's table argument: "X,Y,Z;from;to" for its printed RMS, or
# empty) -DCHECK_ARGS (';'-list for orbilink_replay_check; several sets separated by "--then")
# [-DJAVA_ENV (';'-list of NAME=VALUE for the JVM, e.g. a preloaded sanitizer runtime)]
foreach(a IN LISTS CONVERT_ARGS)
  if(a MATCHES "/" AND NOT EXISTS ${a})
    message(STATUS "data set absent: ${a}")
    return()
  endif()
endforeach()
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
set(schedule ${WORK}/schedule.bin)
execute_process(COMMAND ${CONVERT} ${CONVERT_ARGS} ${schedule}
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "schedule conversion failed (${rc}):\n${out}${err}")
endif()
execute_process(COMMAND ${JAVA} -cp ${CLASSPATH} ReplayHost --clock ${schedule} ${K}
                RESULT_VARIABLE rc OUTPUT_VARIABLE clock OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cannot read the schedule's start")
endif()
set(table ${WORK}/results.txt)
string(TIMESTAMP t0 "%s")
execute_process(COMMAND ${CMAKE_COMMAND} -E env ORBILINK_REPLAY_CLOCK=${clock} ${JAVA_ENV}
                        ${JAVA} -Xcheck:jni -cp ${CLASSPATH} ReplayHost ${LIB} ${schedule} ${K} ${table} ${HOST_ARGS}
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE log)
string(TIMESTAMP t1 "%s")
file(WRITE ${WORK}/host.log "${log}")
message(STATUS "Java host (k = ${K}, log in ${WORK}/host.log):\n${out}")
if(log MATCHES "WARNING in native method[^\n]*")
  message(FATAL_ERROR "the JVM warned: ${CMAKE_MATCH_0}")
endif()
if(NOT rc EQUAL 0)
  string(REGEX MATCHALL "[^\n]*(error|Error|Exception)[^\n]*" errors "${log}")
  message(FATAL_ERROR "the Java host failed (${rc}); its log's error lines:\n${errors}")
endif()
string(REGEX REPLACE ",.*" "" start "${clock}")
include(${CMAKE_CURRENT_LIST_DIR}/../run_checks.cmake)
math(EXPR wall "${t1} - ${t0}")
message(STATUS "checker:\n${check_out}host wall time ${wall} s")
if(check_failed)
  message(FATAL_ERROR "a bound failed")
endif()
