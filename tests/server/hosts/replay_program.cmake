# orbilink_replay (tools/replay/replay_main.c), included by hosts.cmake: its runs on the bundled
# set and on run 1, each bad input, and the clean stop on a signal, of it and of the C host.
# Every run has TMPDIR in a folder of its own that must be empty again afterwards.
add_executable(results_folder_check ${CMAKE_CURRENT_SOURCE_DIR}/results/results_folder_check.cpp)
target_link_libraries(results_folder_check PRIVATE orbilink_codec)
target_include_directories(results_folder_check PRIVATE ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/include)
target_compile_options(results_folder_check PRIVATE ${ORBILINK_WARNINGS})
# The runs start the programs directly: natively only.
if(CMAKE_CROSSCOMPILING)
  return()
endif()

# orbilink_replay_run(name mode label args check [extra -D definitions...]): check is the
# ';'-list of the checker's sets (run mode), or empty.
function(orbilink_replay_run name mode label args check)
  add_test(NAME ${name}
           COMMAND ${CMAKE_COMMAND} -DPROGRAM=$<TARGET_FILE:orbilink_replay_program> -DMODE=${mode}
                   -DWORK=${CMAKE_BINARY_DIR}/replay_program/${name} "-DARGS=${args}" "-DCHECK_ARGS=${check}"
                   -DFOLDER_CHECK=$<TARGET_FILE:results_folder_check> -DCHECK=$<TARGET_FILE:orbilink_replay_check>
                   ${ARGN} -P ${hosts_dir}/run_replay_program.cmake)
  set_tests_properties(${name} PROPERTIES TIMEOUT 1800 SKIP_REGULAR_EXPRESSION "data set absent")
  if(label)
    set_tests_properties(${name} PROPERTIES LABELS ${label})
  endif()
  # The program carries its own static copy of the converter's codec code beside the shared
  # library (the converter needs codec functions the library does not export), so the
  # sanitizer sees the same codec tables defined twice. The copies are identical; the check
  # of those duplicate definitions is off for this program's runs only.
  if(ORBILINK_SANITIZE)
    set_tests_properties(${name} PROPERTIES
      ENVIRONMENT_MODIFICATION "ASAN_OPTIONS=string_append::detect_odr_violation=0")
  endif()
endfunction()

set(cssr_rinex ${cssr}/3034265G.21O ${cssr}/SEPT265G.21O ${cssr}/SEPT2650.21P)
set(cssr_base_xyz -3959400.631,3385704.533,3667523.111)
# The bundled RINEX pair without --rate (the data clock at the default rate, 10): a record per
# rover epoch and the C host road's figures (tests/server/road_checks.cmake).
orbilink_replay_run(replay_program_cssrlib run ""
  "--rinex;${cssr_rinex};--base-xyz;${cssr_base_xyz};--out;out;--truth;${cssr_truth};--truth-span;0,32"
  "${ORBILINK_CSSR_ROAD_CHECK}" "-DEXPECT=replaying at 10 times real time.*truth holds from 0.0 to 32.0 s.*fixed rows [(][0-9]+[)]: H rms 0[.]0[0-2]"
  "-DPLOT=track.png: the track and the horizontal error of [1-9][0-9]* rows against the truth point over its span")
# Run 1 of the M8P short baseline, read in place (its own label, as the hosts' M8P roads), with
# the receiver's own solution as the per-second truth of the summary and of the plot's second
# panel.
orbilink_replay_run(replay_program_m8p run main_job_m8p
  "--rover;${m8p}/rover-20181004-1237.ubx.gz;--base;${m8p}/base-20181004-1236.rtcm3;--out;out;--truth-gga;${m8p}/rover-gga-solution.csv"
  "${ORBILINK_M8P_ROAD_CHECK}" "-DEXPECT=truth the receiver's own solution.*fixed rows [(][0-9]+[)]: H rms 0[.]0"
  "-DPLOT=track.png: the track and the horizontal error of [1-9][0-9]* rows against the receiver's own fixed solution")

# The M8P walking capture, read in place: its base starts before and ends after the rover, so
# the data clock starts shortly before the rover's first epoch and the replay ends after its
# last; the whole run takes no more than the rover's span at the default rate plus 30 s.
orbilink_replay_run(replay_program_m8p_walk run main_job_m8p
  "--rover;${m8p_walk}/rover-20181009-1221.ubx.gz;--base;${m8p_walk}/base-20181009-1220.rtcm3;--out;out;--truth-gga;${m8p_walk}/rover-gga-solution.csv"
  "" "-DEXPECT=skipped [0-9]+ base records.*left out [0-9]+ records after the rover's last epoch" -DMAX_WALL_EXTRA=30)

# Bad inputs: exit 1 with one line naming the file and the reason (no_position: the bundled pair
# with a navigation file of 2015, no ephemeris of the observed satellites' time), each into an
# earlier run's results folder that must stay byte for byte as it was.
set(ubx_data ${ORBILINK_TEST_DATA_DIR}/ubx)
set(rtcm_base ${ORBILINK_TEST_DATA_DIR}/rtcm3/rtcm3.2.log)
string(REPLACE ";" "!" cssr_rinex_args "${cssr_rinex}")
set(replay_bad_inputs
  "missing_rover|--rover!${ubx_data}/no-such-file.ubx!--base!${rtcm_base}!--out!out|no-such-file.ubx: cannot open: No such file"
  "unreadable_rover|--rover!${ubx_data}!--base!${rtcm_base}!--out!out|ubx: cannot read: Is a directory"
  "rover_not_ubx|--rover!${cssr}/SEPT2650.21P!--base!${rtcm_base}!--out!out|SEPT2650.21P: no u-blox UBX RXM-RAWX frame found"
  "rover_without_ephemerides|--rover!${ubx_data}/pygpsdata-RXMRAWX.log!--base!${rtcm_base}!--out!out|pygpsdata-RXMRAWX.log: no complete GPS or GLONASS ephemeris"
  "base_outside_rover_span|--rinex!${ORBILINK_TEST_DATA_DIR}/rinex/minimal3.10o!${cssr}/SEPT265G.21O!${cssr}/SEPT2650.21P!--base-xyz!${cssr_base_xyz}!--out!out|minimal3.10o: no base epoch inside the rover's time span"
  "no_position|--rinex!${cssr}/3034265G.21O!${cssr}/SEPT265G.21O!${ORBILINK_TEST_DATA_DIR}/rinex/brdc2800.15n!--base-xyz!${cssr_base_xyz}!--out!out!--rate!50|SEPT265G.21O: no position was computed [(][0-9]+ records, none with a position[)]"
  "output_not_writable|--rinex!${cssr_rinex_args}!--base-xyz!${cssr_base_xyz}!--out!${cssr}/SEPT2650.21P/out|SEPT2650.21P/out: cannot create the output folder: Not a directory"
  "truth_gga_without_solution_rows|--rinex!${cssr_rinex_args}!--base-xyz!${cssr_base_xyz}!--out!out!--truth-gga!${cssr}/SEPT265G.21O|SEPT265G.21O: no solution row"
  "truth_gga_missing|--rinex!${cssr_rinex_args}!--base-xyz!${cssr_base_xyz}!--out!out!--truth-gga!${cssr}/no-such.csv|no-such.csv: cannot read: No such file")
# orbilink_replay_cases(mode prefix cases...): one run per "name|args joined by !|expected line".
function(orbilink_replay_cases mode prefix)
  foreach(c IN LISTS ARGN)
    string(REPLACE "|" ";" parts "${c}")
    list(GET parts 0 name)
    list(GET parts 1 args)
    list(GET parts 2 expect)
    string(REPLACE "!" ";" args "${args}")
    orbilink_replay_run(replay_program_${mode}_${name} ${mode} "" "${args}" "" "-DEXPECT=${prefix}${expect}")
  endforeach()
endfunction()
orbilink_replay_cases(error "" ${replay_bad_inputs})
# Bad arguments: exit 2, a first line naming the argument and what was wrong, then the usage;
# the earlier results folder in out/ untouched.
set(replay_bad_arguments
  "unknown_option|--rovr!r.ubx!--base!b.rtcm3!--out!out|--rovr: unknown option"
  "rate_without_value|--rover!r.ubx!--base!b.rtcm3!--out!out!--rate|--rate: a value is needed"
  "rate_not_a_number|--rover!r.ubx!--base!b.rtcm3!--out!out!--rate!fast|--rate fast: a rate from above 0 to 1000"
  "rate_zero|--rover!r.ubx!--base!b.rtcm3!--out!out!--rate!0|--rate 0: a rate from above 0 to 1000"
  "out_missing|--rover!r.ubx!--base!b.rtcm3|--out: the results folder is missing"
  "base_missing|--rover!r.ubx!--out!out|--base: missing [(]--rover r.ubx needs its base[)]"
  "rover_missing|--base!b.rtcm3!--out!out|--rover: missing"
  "no_input|--out!out|no input: --rover and --base, or --rinex"
  "rinex_short|--rinex!a.obs!b.obs|--rinex: three files are needed"
  "rinex_without_base_xyz|--rinex!a.obs!b.obs!c.nav!--out!out|--base-xyz: missing"
  "base_xyz_bad|--rinex!a.obs!b.obs!c.nav!--base-xyz!1,2!--out!out|--base-xyz 1,2: X,Y,Z in metres"
  "truth_bad|--rover!r.ubx!--base!b.rtcm3!--out!out!--truth!1,2,3,4|--truth 1,2,3,4: X,Y,Z in metres"
  "truth_span_bad|--rover!r.ubx!--base!b.rtcm3!--out!out!--truth!1,2,3!--truth-span!34,0|--truth-span 34,0: FROM,TO in seconds"
  "truth_span_without_truth|--rover!r.ubx!--base!b.rtcm3!--out!out!--truth-span!0,34|--truth-span: only with --truth"
  "both_truths|--rover!r.ubx!--base!b.rtcm3!--out!out!--truth!1,2,3!--truth-gga!g.csv|--truth-gga: not with --truth"
  "stray_word|--rover!r.ubx!--base!b.rtcm3!--out!out!extra|extra: unknown option [(]every argument follows its option[)]")
orbilink_replay_cases(argument "^orbilink_replay: " ${replay_bad_arguments})
orbilink_replay_run(replay_program_help help "" "--help" "")

if(EXISTS ${m8p}/rover-20181004-1237.ubx.gz)
  # A base without RTCM 3 frames (the rover's own capture given as the base), and a base of
  # another day.
  orbilink_replay_run(replay_program_error_base_not_rtcm3 error ""
    "--rover;${m8p}/rover-20181004-1237.ubx.gz;--base;${ubx_data}/ublox-neo-m8t.log;--out;out" ""
    "-DEXPECT=ublox-neo-m8t.log: no RTCM 3 frame found")
  orbilink_replay_run(replay_program_error_base_of_another_day error ""
    "--rover;${m8p}/rover-20181004-1237.ubx.gz;--base;${rtcm_base};--out;out" ""
    "-DEXPECT=rtcm3.2.log: no base epoch inside the rover's time span")
endif()

# SIGINT and SIGTERM in real time (k = 1), 8 s in: the server ended, the tables flushed (header
# and rows), the FIFO folder gone, exit 130 or 143.
orbilink_replay_run(replay_program_sigint signal ""
  "--rinex;${cssr_rinex};--base-xyz;${cssr_base_xyz};--out;out;--rate;1" ""
  -DSIGNAL=INT -DDELAY=8 -DTABLE=out/solution.csv -DMIN_LINES=4)
add_test(NAME c_host_sigterm
         COMMAND ${CMAKE_COMMAND} -DCONVERT=$<TARGET_FILE:orbilink_replay_convert>
                 -DPROGRAM=$<TARGET_FILE:orbilink_c_host> -DMODE=signal -DWORK=${CMAKE_BINARY_DIR}/replay_program/c_host_sigterm
                 "-DCONVERT_ARGS=${cssr_convert}" -DSIGNAL=TERM -DDELAY=8 -DTABLE=results.txt -DMIN_LINES=4
                 -P ${hosts_dir}/run_c_host_signal.cmake)
set_tests_properties(c_host_sigterm PROPERTIES TIMEOUT 300)

# examples/positions.c, built against the shared library, on the bundled set at k = 10: a record
# per rover epoch and the two start records, most of them fixed (357-358 of 362 by the hosts).
add_executable(example_positions ${PROJECT_SOURCE_DIR}/examples/positions.c ${PROJECT_SOURCE_DIR}/tools/replay/schedule.c)
set_target_properties(example_positions PROPERTIES C_STANDARD 11 C_STANDARD_REQUIRED ON)
target_compile_options(example_positions PRIVATE ${ORBILINK_WARNINGS})
target_include_directories(example_positions PRIVATE ${PROJECT_SOURCE_DIR})
target_link_libraries(example_positions PRIVATE Orbilink pthread)
add_test(NAME example_positions_cssrlib
         COMMAND ${CMAKE_COMMAND} -DCONVERT=$<TARGET_FILE:orbilink_replay_convert> -DPROGRAM=$<TARGET_FILE:example_positions>
                 -DWORK=${CMAKE_BINARY_DIR}/replay_program/example_positions "-DCONVERT_ARGS=${cssr_convert}"
                 -P ${hosts_dir}/run_example.cmake)
set_tests_properties(example_positions_cssrlib PROPERTIES TIMEOUT 300)
