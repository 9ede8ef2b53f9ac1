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
# orbilink_fault_road(name faults hostargs checks): faults and checks as ';'-lists. The data set
# is the bundled one unless fault_set names another before the call (m8p_walk: the M8P walking
# capture, with its own clean run); fault_truth, when set, holds road checker sets that a faulty
# run must meet against the data set's truth as well.
function(orbilink_fault_road name faults hostargs checks)
  set(clean 0)
  set(convert "${cssr_convert}")
  set(shared ${fault_shared})
  set(fixture fault_clean)
  set(clean_name c_fault_clean_cssrlib)
  if(fault_set STREQUAL "m8p_walk")
    set(convert "ubx;${m8p_walk}/rover-20181009-1221.ubx.gz;${m8p_walk}/base-20181009-1220.rtcm3")
    set(shared ${fault_shared}_m8p_walk)
    set(fixture fault_clean_m8p_walk)
    set(clean_name c_fault_clean_m8p_walk)
  endif()
  if(name STREQUAL clean_name)
    set(clean 1)
  endif()
  add_test(NAME ${name}
           COMMAND ${CMAKE_COMMAND} -DHOST=$<TARGET_FILE:orbilink_c_host> -DCONVERT=$<TARGET_FILE:orbilink_replay_convert>
                   -DFAULTS=$<TARGET_FILE:orbilink_replay_faults> -DCHECK=$<TARGET_FILE:orbilink_replay_check>
                   -DFAULT_CHECK=$<TARGET_FILE:orbilink_replay_fault_check> -DK=${ORBILINK_FAULT_ROAD_K}
                   -DWORK=${CMAKE_BINARY_DIR}/c_host/${name} -DSHARED=${shared} -DCLEAN=${clean}
                   "-DCONVERT_ARGS=${convert}" "-DFAULT_ARGS=${faults}" "-DHOST_ARGS=${hostargs}"
                   "-DCHECK_ARGS=${checks}" "-DTRUTH_ARGS=${fault_truth}"
                   -P ${CMAKE_CURRENT_LIST_DIR}/run_fault_road.cmake)
  # Two processors each: the engine keeps its data-clock pace beside other tests.
  set_tests_properties(${name} PROPERTIES TIMEOUT 900 LABELS fault_road PROCESSORS 2
                       SKIP_REGULAR_EXPRESSION "data set absent")
  if(clean)
    set_tests_properties(${name} PROPERTIES FIXTURES_SETUP ${fixture})
  else()
    set_tests_properties(${name} PROPERTIES FIXTURES_REQUIRED ${fixture})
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

# Base frames out of order within their epochs, from the start to the end of the run: the RTCM 3
# frames exchanged in pairs (frames 0-1, 2-3, ... and 1-2, 3-4, ...) and each epoch's observation
# frames in reverse order. The reader then hands over an epoch's systems as parts of the same
# time; the server joins them into one epoch. A part that the reader closed (multiple-message
# bit 0) before the others goes on with the reader's open part of its time at the rover epoch of
# that time (waiting for the next epoch to close the open part put every such epoch 1 s late at
# these 1 Hz bases, and gave wrong fixes on the walking capture). What must hold: no fixed row
# more than 10 cm off and the fixed rows at least 90 % of the clean run's (checked from 1 s on).
# The bundled set (base GPS and Galileo, one MSM frame each per epoch; 0-1 pairs stay within an
# epoch, 1-2 pairs cross epochs): against the clean run's fixed rows. Before the join: fixed
# shares 0.44, 0.37 and 0 of the clean run's; after: 0.99, 1.00 and 1.00 (the reversed run's
# fixed rows the clean run's to the millimetre).
set(frame_faults "--fault;0,1;--min-rows;355;--min-fixed-compared;300;--max-fixed-h;0.10;--max-fixed-v;0.10;--min-fixed-share;0.9")
orbilink_fault_road(c_fault_base_frame_pairs_cssrlib "swapframes,base,0,100000,0" "" "${frame_faults}")
orbilink_fault_road(c_fault_base_frame_pairs_odd_cssrlib "swapframes,base,0,100000,1" "" "${frame_faults}")
orbilink_fault_road(c_fault_base_frames_reversed_cssrlib "reverse,base,0,100000" "" "${frame_faults}")
# The M8P walking capture (read in place, skipped when absent; natively only: the rover file is
# gzip-compressed): GPS (1077), GLONASS (1087) and its biases (1230) per epoch, many epochs with
# one system only (the base's radio link lost frames). The clean run holds the main road's bounds;
# the faulty runs their fixed share against it and, against the receiver's solution, the main
# road's two sets: no fixed row more than 10 cm off at the receiver's fixed seconds on corrections
# at most 5 s old (the goal), and on all its fixed seconds a bound some 30 % above the runs (3 and
# 7 rows, 0.117 and 0.176 m, all where the receiver's own corrections were 8-20 s old; the clean
# stream with every base epoch 1 s late gives 3 such rows too). Before the join: pairs 726 fixed
# rows of 2056 (clean 980), 10 of them more than 10 cm off (0.225 m H, 0.494 m V), 2 on fresh
# corrections; odd pairs 654 fixed, 281 more than 10 cm off (1.28 m), 217 on fresh corrections.
# Reversed before the join 385 fixed, none more than 10 cm off; with the join holding the open
# part to the next epoch 879 fixed, 36 more than 10 cm off (24 on fresh corrections, most of
# them one wrong fix held some 60 s at 0.16 m). Now (clean 973 fixed, two rounds): pairs 978, odd pairs 974, reversed
# 973, none more than 10 cm off at any of the receiver's fixed seconds (the bound of 9 above is
# kept for the receiver's own seconds on old corrections, where it is the less sure truth).
if(NOT CMAKE_CROSSCOMPILING)
  set(fault_set m8p_walk)
  orbilink_fault_road(c_fault_clean_m8p_walk "" "" "${ORBILINK_M8P_WALK_ROAD_CHECK}")
  set(walk_truth "--truth-gga;${m8p_walk}/rover-gga-solution.csv;--date;2018-10-09;--statuses;4")
  set(fault_truth "${walk_truth};--min-rows;2050;--max-fixed-over-10cm;9;--then;${walk_truth};--truth-max-age;5;--max-fixed-over-10cm;0")
  set(walk_faults "--fault;0,1;--min-rows;2050;--min-fixed-share;0.9")
  orbilink_fault_road(c_fault_base_frame_pairs_m8p_walk "swapframes,base,0,100000,0" "" "${walk_faults}")
  orbilink_fault_road(c_fault_base_frame_pairs_odd_m8p_walk "swapframes,base,0,100000,1" "" "${walk_faults}")
  orbilink_fault_road(c_fault_base_frames_reversed_m8p_walk "reverse,base,0,100000" "" "${walk_faults}")
  unset(fault_set)
  unset(fault_truth)
endif()
