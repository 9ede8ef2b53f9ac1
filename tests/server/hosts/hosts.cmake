# The C host (included by tests/CMakeLists.txt): the main road through real FIFOs on the replay
# schedules, with the shared library, and with the scripted controller of the server tests linked
# in statically (the host, pipes and server carry a record for every epoch whatever the engine
# delivers).
set(hosts_dir ${CMAKE_CURRENT_SOURCE_DIR}/server/hosts)
add_executable(orbilink_c_host ${PROJECT_SOURCE_DIR}/tools/host/c_host.c)
set_target_properties(orbilink_c_host PROPERTIES C_STANDARD 11 C_STANDARD_REQUIRED ON)
target_compile_options(orbilink_c_host PRIVATE ${ORBILINK_WARNINGS})
target_include_directories(orbilink_c_host PRIVATE ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/include)
target_link_libraries(orbilink_c_host PRIVATE Orbilink orbilink_replay pthread)

add_executable(orbilink_c_host_scripted ${PROJECT_SOURCE_DIR}/tools/host/c_host.c ${CMAKE_CURRENT_SOURCE_DIR}/server/jni/scripted_controller.cpp)
set_target_properties(orbilink_c_host_scripted PROPERTIES C_STANDARD 11 C_STANDARD_REQUIRED ON)
target_compile_options(orbilink_c_host_scripted PRIVATE ${ORBILINK_WARNINGS})
target_include_directories(orbilink_c_host_scripted PRIVATE ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/include)
target_link_libraries(orbilink_c_host_scripted PRIVATE orbilink_server orbilink_replay pthread m)

# The cross build runs its host roads under the emulator at the fastest rate at which the emulated
# server still keeps up on the 5.4 km set (measured under qemu-user on a busy 8-core machine: at
# k = 2 one filter pass per data second, 352 passes, and the bounds met; at k = 4 the passes fall
# to 297 and the first fix comes late).
set(ORBILINK_C_HOST_K 10 CACHE STRING "Data-clock rate of the C host's main-road runs")
set(ORBILINK_C_HOST_K_EMULATED 2 CACHE STRING "Data-clock rate of the C host's main-road runs in a cross build")
# orbilink_c_road(name host label convert hostargs check [k]): k defaults to ORBILINK_C_HOST_K
# (ORBILINK_C_HOST_K_EMULATED in a cross build).
function(orbilink_c_road name host label convert hostargs check)
  set(k ${ORBILINK_C_HOST_K})
  if(CMAKE_CROSSCOMPILING)
    set(k ${ORBILINK_C_HOST_K_EMULATED})
  endif()
  if(ARGC GREATER 6)
    set(k ${ARGV6})
  endif()
  # The run script starts the converter, host and checker itself: in a cross build through the
  # build's emulator. There the main-job label is dropped, so the cross test set runs the roads.
  set(emulator "")
  if(CMAKE_CROSSCOMPILING)
    if(NOT CMAKE_CROSSCOMPILING_EMULATOR)
      return()
    endif()
    set(emulator "${CMAKE_CROSSCOMPILING_EMULATOR}")
    if(label STREQUAL "main_job")
      set(label "")
    endif()
  endif()
  add_test(NAME ${name}
           COMMAND ${CMAKE_COMMAND} -DHOST=$<TARGET_FILE:${host}> -DCONVERT=$<TARGET_FILE:orbilink_replay_convert>
                   -DCHECK=$<TARGET_FILE:orbilink_replay_check> -DK=${k} "-DEMULATOR=${emulator}"
                   -DWORK=${CMAKE_BINARY_DIR}/c_host/${name} "-DCONVERT_ARGS=${convert}"
                   "-DHOST_ARGS=${hostargs}" "-DCHECK_ARGS=${check}" -P ${hosts_dir}/run_c_host.cmake)
  set_tests_properties(${name} PROPERTIES TIMEOUT 1800 SKIP_REGULAR_EXPRESSION "data set absent")
  if(label)
    set_tests_properties(${name} PROPERTIES LABELS ${label})
  endif()
endfunction()

include(${CMAKE_CURRENT_LIST_DIR}/../road_checks.cmake)

# Scripted controller: 360 rover epochs, each one record, and the two start records, every frame
# whole and none lost; and with the reader stopped for 60 data seconds (frames whole, a record
# again within a data second of the pause's end).
orbilink_c_road(c_host_scripted_cssrlib orbilink_c_host_scripted "" "${cssr_convert}" ""
  "--truth;${cssr_truth};--min-rows;362")
orbilink_c_road(c_host_reader_pause_cssrlib orbilink_c_host_scripted "" "${cssr_convert}"
  "--pause-reader;100,160" "--truth;${cssr_truth};--min-rows;300")

# The real engine through the shared library: the header, the start records and one record per
# rover epoch arrive whole, and the positions meet the Java host's bounds
# (tests/server/road_checks.cmake). With the default tests; the main job is the Java host's.
orbilink_c_road(c_main_road_cssrlib orbilink_c_host "" "${cssr_convert}" ""
  "${ORBILINK_CSSR_ROAD_CHECK}")
# The M8P rover file is gzip-compressed, and the converter decompresses through the system's gzip,
# which an emulated converter cannot start: natively only.
if(NOT CMAKE_CROSSCOMPILING)
  # GLONASS in the double differences (measured p50 8 satellites) and the first positioned record
  # within the 35 s goal of the first rover epoch (measured 18-19 s).
  orbilink_c_road(c_main_road_m8p orbilink_c_host main_job_m8p
    "ubx;${m8p}/rover-20181004-1237.ubx.gz;${m8p}/base-20181004-1236.rtcm3" "--max-first-positioned;35;--min-glonass-p50;6"
    "${ORBILINK_M8P_ROAD_CHECK}")
  orbilink_c_road(c_main_road_m8p_walk orbilink_c_host main_job_m8p
    "ubx;${m8p_walk}/rover-20181009-1221.ubx.gz;${m8p_walk}/base-20181009-1220.rtcm3" ""
    "${ORBILINK_M8P_WALK_ROAD_CHECK}")
endif()

# The bundled set in real time (k = 1, some 6 minutes; label road_k1, run by CI beside the M8P
# roads and left out of the default tests): the same position bounds as at k = 10, and the latency from the
# write of a rover epoch's last byte to its record. The GNSS thread reads its pipes every 100 ms,
# so half that is the least median; measured p50 51 ms, p99 122 ms, max 156 ms (bound 160 ms).
orbilink_c_road(c_main_road_cssrlib_k1 orbilink_c_host road_k1 "${cssr_convert}" "--max-latency-p99;160"
  "${ORBILINK_CSSR_ROAD_CHECK}" 1)
include(${CMAKE_CURRENT_LIST_DIR}/replay_program.cmake)
