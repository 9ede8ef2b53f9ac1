# Fault roads (label fault_road): the real engine through the C host and its FIFOs on the bundled
# 5.4 km set, with the link made faulty by orbilink_replay_faults for a window of the replay
# (data seconds after the start), each run checked against the clean run of the same schedule
# by orbilink_replay_fault_check. The clean run (a fixture of the others) holds the road's own
# bounds. Not in cross builds: under the emulator at k = 2 the runs would take some 40 minutes.
if(CMAKE_CROSSCOMPILING OR NOT TARGET orbilink_c_host)
  return()
endif()
set(ORBILINK_FAULT_ROAD_K 10 CACHE STRING "Data-clock rate of the fault roads")
set(fault_shared ${CMAKE_BINARY_DIR}/c_host/fault_clean_shared)
# orbilink_fault_road(name faults hostargs checks): faults and checks as ';'-lists.
function(orbilink_fault_road name faults hostargs checks)
  set(clean 0)
  if(name STREQUAL "c_fault_clean_cssrlib")
    set(clean 1)
  endif()
  add_test(NAME ${name}
           COMMAND ${CMAKE_COMMAND} -DHOST=$<TARGET_FILE:orbilink_c_host> -DCONVERT=$<TARGET_FILE:orbilink_replay_convert>
                   -DFAULTS=$<TARGET_FILE:orbilink_replay_faults> -DCHECK=$<TARGET_FILE:orbilink_replay_check>
                   -DFAULT_CHECK=$<TARGET_FILE:orbilink_replay_fault_check> -DK=${ORBILINK_FAULT_ROAD_K}
                   -DWORK=${CMAKE_BINARY_DIR}/c_host/${name} -DSHARED=${fault_shared} -DCLEAN=${clean}
                   "-DCONVERT_ARGS=${cssr_convert}" "-DFAULT_ARGS=${faults}" "-DHOST_ARGS=${hostargs}"
                   "-DCHECK_ARGS=${checks}" -P ${CMAKE_CURRENT_LIST_DIR}/run_fault_road.cmake)
  # Two processors each: the engine keeps its data-clock pace beside other tests.
  set_tests_properties(${name} PROPERTIES TIMEOUT 900 LABELS fault_road PROCESSORS 2
                       SKIP_REGULAR_EXPRESSION "data set absent")
  if(clean)
    set_tests_properties(${name} PROPERTIES FIXTURES_SETUP fault_clean)
  else()
    set_tests_properties(${name} PROPERTIES FIXTURES_REQUIRED fault_clean)
  endif()
endfunction()

orbilink_fault_road(c_fault_clean_cssrlib "" "" "${ORBILINK_CSSR_ROAD_CHECK}")
# What must still hold (k = 10, measured in three rounds on the default build and one on the
# sanitizer build; bounds some 30 %
# off the figures or at the goal): records keep coming (360-362 rows of 362, 332 with the rover
# silent for 30 s, 337 with 60 s of cut rover frames); fixed rows within 5 cm horizontally of
# the clean run's fixed rows of the same epochs and 8 cm vertically, outside the fault's window
# and the 5 s after it (measured at most 1.9 cm H, 6.2 cm V: two clean runs already differ by
# up to 2.5 cm H, 3.6 cm V), inside them within 5 cm H, 8.5 cm V (at most 3.1 cm H, 6.6 cm V),
# except around a base outage, where the fixed rows carried forward on old corrections and the
# first fix after it lie up to 5.0 cm H, 11.2 cm V off (three runs: 6.3, 8.4 and 11.2 cm V, all
# from the first epoch after the outage, the next ones within 1.5 cm; bounds 6.5 cm, 15 cm); fixed again
# within 3 s of the clean run's first fix after the fault's end (measured 0-1 s), and at least
# 95 % of its fixed rows from 5 s after the end (measured 98-100 %).
set(after "--max-recovery;3;--settle;5;--min-fixed-share;0.95")
set(near "--max-fixed-h;0.05;--max-fixed-v;0.08")
set(common "--min-rows;355;--min-fixed-compared;250;${near};--max-fixed-h-inside;0.05;--max-fixed-v-inside;0.085;${after}")
set(outage "${near};--max-fixed-h-inside;0.065;--max-fixed-v-inside;0.15;${after}")
orbilink_fault_road(c_fault_base_outage60_cssrlib "drop,base,100,160" "" "--fault;100,160;--min-rows;355;--min-fixed-compared;250;${outage}")
orbilink_fault_road(c_fault_base_outage200_cssrlib "drop,base,100,300" "" "--fault;100,300;--min-rows;355;--min-fixed-compared;120;${outage}")
# The first rover epoch after the outage pairs with the newest base epoch: its age is that of
# the base epoch (measured 0.000 s: the base epoch of the same second came first), not 30 s.
orbilink_fault_road(c_fault_rover_outage30_cssrlib "drop,rover,100,130" ""
  "--fault;100,130;--min-rows;325;--min-fixed-compared;250;${near};--max-first-age;1.5;${after}")
orbilink_fault_road(c_fault_rover_garbage_cssrlib "garbage,rover,100,160,200" "" "--fault;100,160;${common}")
orbilink_fault_road(c_fault_base_garbage_cssrlib "garbage,base,100,160,200" "" "--fault;100,160;${common}")
orbilink_fault_road(c_fault_rover_truncated_cssrlib "truncate,rover,100,160" ""
  "--fault;100,160;--min-rows;330;--min-fixed-compared;250;${near};--max-fixed-h-inside;0.05;--max-fixed-v-inside;0.085;${after}")
orbilink_fault_road(c_fault_base_truncated_cssrlib "truncate,base,100,160" "" "--fault;100,160;${common}")
orbilink_fault_road(c_fault_rover_flips_cssrlib "flip,rover,100,160,1e-4" "" "--fault;100,160;${common}")
orbilink_fault_road(c_fault_base_flips_cssrlib "flip,base,100,160,1e-4" "" "--fault;100,160;${common}")
orbilink_fault_road(c_fault_base_duplicated_cssrlib "duplicate,base,100,160" "" "--fault;100,160;${common}")
orbilink_fault_road(c_fault_base_swapped_cssrlib "swap,base,100,160" "" "--fault;100,160;${common}")
# The host stops reading the result pipe for 60 data seconds: whole frames, all of them.
orbilink_fault_road(c_fault_reader_paused_cssrlib "" "--pause-reader;100,160" "--fault;100,160;${common}")
