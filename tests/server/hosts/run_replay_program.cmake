# One run of orbilink_replay (or of the C host) with TMPDIR in a folder of its own, which must be
# empty again afterwards (FIFOs and schedule removed), and the run's results checked.
#
# -DPROGRAM -DWORK -DMODE (run | error | signal) "-DARGS=<;-list>" [-DEMULATOR]
# run:    exit 0; the four files; the folder checker (-DFOLDER_CHECK); the figures of -DCHECK_ARGS
#         by -DCHECK (several sets separated by "--then"); track.png of 1200 x 600 pixels;
#         [-DEXPECT regex on the standard output] [-DPLOT regex on the plotting script's line,
#         which says what track.png holds]
# error:  exit 1 and one line on standard error matching -DEXPECT
# signal: -DSIGNAL (INT or TERM) after -DDELAY seconds; exit 128 + the signal's number; the table
#         -DTABLE (relative to WORK) holds at least -DMIN_LINES lines
# A missing file among ARGS (a path) reports "data set absent" and ends.
if(NOT MODE STREQUAL "error")
  foreach(a IN LISTS ARGS)
    if(a MATCHES "^/" AND NOT a MATCHES "^${WORK}" AND NOT EXISTS ${a})
      message(STATUS "data set absent: ${a}")
      return()
    endif()
  endforeach()
endif()
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK}/tmp)
set(ENV{TMPDIR} ${WORK}/tmp)

if(MODE STREQUAL "signal")
  string(REPLACE ";" " " line "${ARGS}")
  set(number 2)
  if(SIGNAL STREQUAL "TERM")
    set(number 15)
  endif()
  execute_process(COMMAND sh -c "${PROGRAM} ${line} >${WORK}/out.txt 2>${WORK}/err.txt & p=$!; sleep ${DELAY}; kill -${SIGNAL} $p; wait $p; echo $?"
                  WORKING_DIRECTORY ${WORK} OUTPUT_VARIABLE rc OUTPUT_STRIP_TRAILING_WHITESPACE)
  file(READ ${WORK}/out.txt out)
  file(READ ${WORK}/err.txt err)
  math(EXPR want "128 + ${number}")
  if(NOT rc EQUAL want)
    message(FATAL_ERROR "exit ${rc}, not ${want}:\n${out}${err}")
  endif()
  file(STRINGS ${WORK}/${TABLE} lines)
  list(LENGTH lines n)
  if(n LESS MIN_LINES)
    message(FATAL_ERROR "the table ${TABLE} holds ${n} lines, fewer than ${MIN_LINES}")
  endif()
  message(STATUS "exit ${rc} after SIG${SIGNAL}; ${TABLE}: ${n} lines\n${err}")
else()
  execute_process(COMMAND ${EMULATOR} ${PROGRAM} ${ARGS} WORKING_DIRECTORY ${WORK}
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
endif()

file(GLOB left ${WORK}/tmp/*)
if(left)
  message(FATAL_ERROR "left in the temporary folder: ${left}")
endif()
file(REMOVE_RECURSE ${WORK}/tmp)

if(MODE STREQUAL "error")
  string(STRIP "${err}" err)
  if(NOT rc EQUAL 1 OR NOT err MATCHES "${EXPECT}" OR err MATCHES "\n")
    message(FATAL_ERROR "want exit 1 and one line matching '${EXPECT}'; got exit ${rc}:\n${err}")
  endif()
  message(STATUS "exit 1: ${err}")
elseif(MODE STREQUAL "run")
  string(REGEX MATCHALL "(converted|records|fix share|time to|truth|all positioned|fixed rows|rows more|replayed)[^\n]*" summary "${out}")
  string(REPLACE ";" "\n" summary "${summary}")
  message(STATUS "${summary}")
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "exit ${rc}:\n${err}")
  endif()
  if(EXPECT AND NOT out MATCHES "${EXPECT}")
    message(FATAL_ERROR "the output does not match '${EXPECT}'")
  endif()
  if(PLOT AND NOT out MATCHES "${PLOT}")
    message(FATAL_ERROR "the plot's line does not match '${PLOT}'")
  endif()
  set(dir ${WORK}/out)
  set(table ${WORK}/results.txt)
  include(${CMAKE_CURRENT_LIST_DIR}/../check_results_folder.cmake)
  if(CHECK_ARGS)
    string(REGEX MATCH "from GPS ([0-9.]+) s" m "${out}")
    set(start ${CMAKE_MATCH_1})
    include(${CMAKE_CURRENT_LIST_DIR}/../run_checks.cmake)
    message(STATUS "checker:\n${check_out}")
    if(check_failed)
      message(FATAL_ERROR "a bound failed")
    endif()
  endif()
endif()
