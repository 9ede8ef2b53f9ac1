# The main road from C on one data set: makes the replay schedule with the converter, runs the C
# host with the data clock at rate K, then checks the decoded-result table with the checker the
# Java host shares. Fails when a step fails or a bound is not met.
#
# -DHOST -DCONVERT -DCHECK -DWORK -DK
# -DCONVERT_ARGS (';'-list for orbilink_replay_convert before the output path; a missing file
# among them reports "data set absent" and ends) -DHOST_ARGS (';'-list after the table argument)
# -DCHECK_ARGS (';'-list for orbilink_replay_check; several sets separated by "--then")
foreach(a IN LISTS CONVERT_ARGS)
  if(a MATCHES "/" AND NOT EXISTS ${a})
    message(STATUS "data set absent: ${a}")
    return()
  endif()
endforeach()
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
set(schedule ${WORK}/schedule.bin)
execute_process(COMMAND ${CONVERT} ${CONVERT_ARGS} ${schedule} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "schedule conversion failed (${rc}):\n${out}${err}")
endif()
execute_process(COMMAND ${HOST} --clock ${schedule} ${K} RESULT_VARIABLE rc OUTPUT_VARIABLE clock
                OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cannot read the schedule's start")
endif()
set(table ${WORK}/results.txt)
execute_process(COMMAND ${CMAKE_COMMAND} -E env ORBILINK_REPLAY_CLOCK=${clock} ${HOST} ${schedule} ${K} ${table} ${HOST_ARGS}
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE log)
file(WRITE ${WORK}/host.log "${out}${log}")
string(REGEX MATCHALL "(schedule|header|records|server|EndRTK|reader|writes)[^\n]*" summary "${out}")
string(REPLACE ";" "\n" summary "${summary}")
message(STATUS "C host (k = ${K}, log in ${WORK}/host.log):\n${summary}")
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the C host failed (${rc})")
endif()
string(REGEX REPLACE ",.*" "" start "${clock}")
include(${CMAKE_CURRENT_LIST_DIR}/../run_checks.cmake)
message(STATUS "checker:\n${check_out}")
if(check_failed)
  message(FATAL_ERROR "a bound failed")
endif()
