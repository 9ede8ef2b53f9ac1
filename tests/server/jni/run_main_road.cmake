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
# [-DFOLDER (a results folder made from the bytes the host read, by -DFOLDER_TOOL, with the
# truth -DFOLDER_TRUTH over the span -DFOLDER_SPAN (FROM,TO s), checked by -DFOLDER_CHECK, its
# fixed rows' H rms at most -DFOLDER_FIXED_H_RMS m; its summary and path are printed last)]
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
set(raw_args)
if(FOLDER)
  set(raw_args --raw ${WORK}/result_bytes.bin)
endif()
string(TIMESTAMP t0 "%s")
execute_process(COMMAND ${CMAKE_COMMAND} -E env ORBILINK_REPLAY_CLOCK=${clock} ${JAVA_ENV}
                        ${JAVA} -Xcheck:jni -cp ${CLASSPATH} ReplayHost ${LIB} ${schedule} ${K} ${table} ${HOST_ARGS} ${raw_args}
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE log)
string(TIMESTAMP t1 "%s")
# The engine's per-epoch status lines (ended by CR) go to the log, not to this console.
file(WRITE ${WORK}/host.log "${out}\n${log}")
string(REGEX REPLACE "nvxlib_mqcodec_decode_cb, time=[^\r\n]*GGA-stat=-?[0-9]+\r" "" out "${out}")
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

if(FOLDER)
  set(span)
  if(FOLDER_SPAN)
    set(span --truth-span ${FOLDER_SPAN})
  endif()
  execute_process(COMMAND ${FOLDER_TOOL} ${WORK}/result_bytes.bin ${FOLDER} --truth ${FOLDER_TRUTH} ${span}
                  RESULT_VARIABLE rc OUTPUT_VARIABLE summary ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "the results folder was not written (${rc}): ${err}")
  endif()
  # The summary over the truth's span against the bound of its fixed rows (-DFOLDER_FIXED_H_RMS).
  if(FOLDER_FIXED_H_RMS)
    if(NOT summary MATCHES "truth holds from" OR NOT summary MATCHES "fixed rows [(]([0-9]+)[)]: H rms ([0-9.]+)")
      message(FATAL_ERROR "the summary gives no fixed rows over the truth's span:\n${summary}")
    endif()
    if(CMAKE_MATCH_2 GREATER FOLDER_FIXED_H_RMS)
      message(FATAL_ERROR "the summary's fixed rows: H rms ${CMAKE_MATCH_2} m, above ${FOLDER_FIXED_H_RMS} m")
    endif()
  endif()
  set(dir ${FOLDER})
  set(table ${WORK}/folder_results.txt)
  include(${CMAKE_CURRENT_LIST_DIR}/../check_results_folder.cmake)
  message(STATUS "results folder (solution.csv, solution.nmea, summary.txt, track.png):\n${summary}")
endif()
