# Tests of the JNI layer, run from Java (included by tests/CMakeLists.txt when the layer is
# built). The export test needs only javac; the Java runs need a native build (the JVM here
# cannot load a cross-built library).
set(jni_dir ${CMAKE_CURRENT_SOURCE_DIR}/server/jni)
add_test(NAME jni_names_match_exports
         COMMAND ${CMAKE_COMMAND} -DHEADERS=${ORBILINK_JNI_HEADERS} -DNM=${CMAKE_NM}
                 -DLIB=$<TARGET_FILE:Orbilink> -P ${jni_dir}/check_jni_names.cmake)

if(CMAKE_CROSSCOMPILING OR NOT ORBILINK_JAVA)
  return()
endif()

# The Java test programs, and a GNSSVarSettings without gtiFlag on a class path of its own.
set(test_classes ${CMAKE_BINARY_DIR}/java/test_classes)
set(nogti_classes ${CMAKE_BINARY_DIR}/java/nogti_classes)
set(test_sources ${jni_dir}/java/JniCases.java ${jni_dir}/java/ReplayHost.java)
set(nogti_source ${jni_dir}/java/nogti/com/velmar/posnav/GNSSVarSettings.java)
add_custom_command(
  OUTPUT ${CMAKE_BINARY_DIR}/java/test_classes.stamp
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${test_classes} ${nogti_classes}
  COMMAND ${ORBILINK_JAVAC} -Xlint:all -Werror -cp ${ORBILINK_JAVA_CLASSES} -d ${test_classes} ${test_sources}
  COMMAND ${ORBILINK_JAVAC} -Xlint:all -Werror -d ${nogti_classes} ${nogti_source}
  COMMAND ${CMAKE_COMMAND} -E touch ${CMAKE_BINARY_DIR}/java/test_classes.stamp
  DEPENDS ${test_sources} ${nogti_source} ${CMAKE_BINARY_DIR}/java/posnav.stamp
  COMMENT "javac Java host and JNI cases")
add_custom_target(orbilink_java_tests ALL DEPENDS ${CMAKE_BINARY_DIR}/java/test_classes.stamp)
add_dependencies(orbilink_java_tests orbilink_java)

set(classpath ${ORBILINK_JAVA_CLASSES}:${test_classes})
# A sanitized library runs in the JVM only with the sanitizer runtime preloaded; the JVM handles
# SIGSEGV itself (handle_segv=0) and LeakSanitizer cannot run inside it (the C host checks leaks).
set(jvm_env)
if(ORBILINK_SANITIZE)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libasan.so OUTPUT_VARIABLE asan_rt
                  OUTPUT_STRIP_TRAILING_WHITESPACE)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libubsan.so OUTPUT_VARIABLE ubsan_rt
                  OUTPUT_STRIP_TRAILING_WHITESPACE)
  set(jvm_env "LD_PRELOAD=${asan_rt}:${ubsan_rt}"
              "ASAN_OPTIONS=handle_segv=0:detect_leaks=0:halt_on_error=1:abort_on_error=1"
              "UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1")
elseif(ORBILINK_TSAN OR CMAKE_CXX_FLAGS MATCHES "-fsanitize=thread")
  # ThreadSanitizer likewise (a build with -fsanitize=thread, e.g. ORBILINK_TSAN); the JVM's own
  # code is not instrumented, so only the library's races are reported.
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libtsan.so OUTPUT_VARIABLE tsan_rt
                  OUTPUT_STRIP_TRAILING_WHITESPACE)
  set(jvm_env "LD_PRELOAD=${tsan_rt}"
              "TSAN_OPTIONS=halt_on_error=1:report_signal_unsafe=0:suppressions=${jni_dir}/tsan_jvm.supp")
endif()
# Any JVM complaint about a native method fails a run.
set(jvm_warning "WARNING in native method|WARNING: JNI|FATAL ERROR in native method")
# The library's objects with the scripted controller of the server tests, for the cases that
# need a server that runs and sends results whatever the engine delivers.
add_library(orbilink_jni_scripted SHARED ${ORBILINK_LAYER_OBJECTS} ${jni_dir}/scripted_controller.cpp)
target_include_directories(orbilink_jni_scripted PRIVATE ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/include)
target_compile_options(orbilink_jni_scripted PRIVATE ${ORBILINK_WARNINGS})
target_link_libraries(orbilink_jni_scripted PRIVATE m pthread dl)
add_test(NAME jni_cases COMMAND ${ORBILINK_JAVA} -Xcheck:jni -cp ${classpath} JniCases $<TARGET_FILE:Orbilink>)
add_test(NAME jni_cases_scripted_server
         COMMAND ${ORBILINK_JAVA} -Xcheck:jni -cp ${classpath} JniCases $<TARGET_FILE:orbilink_jni_scripted>)
add_test(NAME jni_settings_without_gti
         COMMAND ${ORBILINK_JAVA} -Xcheck:jni -cp ${nogti_classes}:${classpath} JniCases $<TARGET_FILE:Orbilink> --no-gti)
set_tests_properties(jni_cases jni_cases_scripted_server jni_settings_without_gti PROPERTIES
                     FAIL_REGULAR_EXPRESSION "${jvm_warning}" TIMEOUT 300 ENVIRONMENT "${jvm_env}")

# The main road: schedule, Java host, checker. The runs of label main_job are the README's main
# job (the main-job workflow); the default test preset leaves them out.
set(ORBILINK_MAIN_JOB_K 10 CACHE STRING "Data-clock rate of the main job's Java host")
set(main_road_args
  -DJAVA=${ORBILINK_JAVA} -DCLASSPATH=${classpath}
  -DCONVERT=$<TARGET_FILE:orbilink_replay_convert> -DCHECK=$<TARGET_FILE:orbilink_replay_check>
  -DK=${ORBILINK_MAIN_JOB_K})
function(orbilink_main_road name lib label convert host check)
  add_test(NAME ${name}
           COMMAND ${CMAKE_COMMAND} ${main_road_args} -DLIB=$<TARGET_FILE:${lib}>
                   -DWORK=${CMAKE_BINARY_DIR}/java/${name}
                   "-DCONVERT_ARGS=${convert}" "-DHOST_ARGS=${host}" "-DCHECK_ARGS=${check}"
                   "-DJAVA_ENV=${jvm_env}" ${ARGN}
                   -P ${jni_dir}/run_main_road.cmake)
  set_tests_properties(${name} PROPERTIES TIMEOUT 1800 SKIP_REGULAR_EXPRESSION "data set absent")
  if(label)
    set_tests_properties(${name} PROPERTIES LABELS ${label})
  endif()
endfunction()

include(${CMAKE_CURRENT_SOURCE_DIR}/server/road_checks.cmake)
# The main job's run also writes the results folder a user gets from orbilink_replay, from the
# bytes it read, into build/<preset>/main-job-results, its truth the surveyed point of the first
# static segment, where the rover stood: 0-32 s after the first record with a time (the checker's
# first 34 s of the schedule; the first timed record comes 2 s after its start).
orbilink_main_road(java_main_road_cssrlib Orbilink main_job "${cssr_convert}" "${cssr_truth};0;34"
  "${ORBILINK_CSSR_ROAD_CHECK}" -DFOLDER=${CMAKE_BINARY_DIR}/main-job-results
  -DFOLDER_TOOL=$<TARGET_FILE:orbilink_replay_folder> -DFOLDER_CHECK=$<TARGET_FILE:results_folder_check>
  -DFOLDER_TRUTH=${cssr_truth} -DFOLDER_SPAN=0,32 -DFOLDER_FIXED_H_RMS=0.025)

orbilink_main_road(java_main_road_m8p Orbilink main_job_m8p
  "ubx;${m8p}/rover-20181004-1237.ubx.gz;${m8p}/base-20181004-1236.rtcm3" "" "${ORBILINK_M8P_ROAD_CHECK}")

# The same road with the scripted controller (every epoch a solution, whatever the engine
# delivers): the host, the pipes and the JNI layer carry one record per rover epoch (360) and
# the two start records, all frames whole; and once more with the reader stopped for 60 data
# seconds (frames stay whole, records again within a data second).
orbilink_main_road(java_host_scripted_cssrlib orbilink_jni_scripted "" "${cssr_convert}" ""
  "--truth;${cssr_truth};--min-rows;362")
orbilink_main_road(java_host_reader_pause_cssrlib orbilink_jni_scripted "" "${cssr_convert}"
  "--pause-reader;100,160" "--truth;${cssr_truth};--min-rows;362")
