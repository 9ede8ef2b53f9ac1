# Checks a results folder (tools/replay/results_folder.h) of a host's run: the four files, the
# folder checker's table rows, GGA sentences read back and positions, and track.png decoded by
# matplotlib's own PNG reader at 1200 x 600 pixels. Expects dir, table (the decoded-result table
# the checker writes from solution.csv) and FOLDER_CHECK; fails the run when a check fails.
foreach(f solution.csv solution.nmea summary.txt track.png)
  if(NOT EXISTS ${dir}/${f})
    message(FATAL_ERROR "no ${f}")
  endif()
endforeach()
execute_process(COMMAND ${FOLDER_CHECK} ${dir} --table ${table} RESULT_VARIABLE rc OUTPUT_VARIABLE fc)
message(STATUS "${fc}")
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the results folder check failed")
endif()
# The image through matplotlib's own PNG reader.
set(size "")
foreach(py /usr/bin/python3 python3)
  execute_process(COMMAND ${py} -c "import sys, matplotlib.image as m; a = m.imread(sys.argv[1]); print('%dx%d' % (a.shape[1], a.shape[0]))" ${dir}/track.png
                  RESULT_VARIABLE rc OUTPUT_VARIABLE size OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  if(rc EQUAL 0)
    break()
  endif()
endforeach()
if(NOT size STREQUAL "1200x600")
  message(FATAL_ERROR "track.png decodes as '${size}', not 1200x600")
endif()
