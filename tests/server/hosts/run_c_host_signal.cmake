# The C host stopped by a signal (run_replay_program.cmake, signal mode) on a schedule made first
# by the converter beside WORK: -DCONVERT "-DCONVERT_ARGS=<;-list>" -DPROGRAM (the C host) -DWORK
# -DSIGNAL -DDELAY -DTABLE -DMIN_LINES. The host replays at k = 1 on the schedule's data clock.
set(schedule ${WORK}.schedule.bin)
get_filename_component(parent ${WORK} DIRECTORY)
file(MAKE_DIRECTORY ${parent})
execute_process(COMMAND ${CONVERT} ${CONVERT_ARGS} ${schedule} RESULT_VARIABLE rc OUTPUT_QUIET ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "schedule conversion failed (${rc}):\n${err}")
endif()
execute_process(COMMAND ${PROGRAM} --clock ${schedule} 1 OUTPUT_VARIABLE clock OUTPUT_STRIP_TRAILING_WHITESPACE)
set(ENV{ORBILINK_REPLAY_CLOCK} ${clock})
set(MODE signal)
set(ARGS ${schedule} 1 results.txt)
include(${CMAKE_CURRENT_LIST_DIR}/run_replay_program.cmake)
file(REMOVE ${schedule})
