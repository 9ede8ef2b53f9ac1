# Runs the result checker on one table once per check set: CHECK_ARGS holds the sets one after
# the other, separated by the word "--then" (e.g. every row of a window, then its fixed rows
# only). Prints each checker's table; fails when a bound of any set fails.
# Expects CHECK, table, start and CHECK_ARGS (and EMULATOR, empty or unset natively); sets check_out
# to the printed tables.
set(check_sets)
set(current)
foreach(a IN LISTS CHECK_ARGS)
  if(a STREQUAL "--then")
    list(APPEND check_sets "${current}")
    set(current)
  else()
    string(APPEND current "${a}|")
  endif()
endforeach()
list(APPEND check_sets "${current}")
set(check_out)
set(check_failed FALSE)
foreach(set IN LISTS check_sets)
  string(REPLACE "|" ";" args "${set}")
  execute_process(COMMAND ${EMULATOR} ${CHECK} ${table} --start ${start} ${args} RESULT_VARIABLE rc OUTPUT_VARIABLE out)
  string(APPEND check_out "${out}")
  if(NOT rc EQUAL 0)
    set(check_failed TRUE)
  endif()
endforeach()
