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
endif()
# Any JVM complaint about a native method fails a run.
set(jvm_warning "WARNING in native method|WARNING: JNI|FATAL ERROR in native method")
add_test(NAME jni_cases COMMAND ${ORBILINK_JAVA} -Xcheck:jni -cp ${classpath} JniCases $<TARGET_FILE:Orbilink>)
add_test(NAME jni_settings_without_gti
         COMMAND ${ORBILINK_JAVA} -Xcheck:jni -cp ${nogti_classes}:${classpath} JniCases $<TARGET_FILE:Orbilink> --no-gti)
set_tests_properties(jni_cases jni_settings_without_gti PROPERTIES
                     FAIL_REGULAR_EXPRESSION "${jvm_warning}" TIMEOUT 300 ENVIRONMENT "${jvm_env}")

# The main road on the bundled 5.4 km set at k = 10 (the README's main job; label main_job, run
# by the main-job workflow): schedule, Java host, checker. Truth: the rover's surveyed point,
# compared over the first static segment (first 34 s).
set(cssr ${ORBILINK_TEST_DATA_DIR}/cssrlib)
set(ORBILINK_MAIN_JOB_K 10 CACHE STRING "Data-clock rate of the main job's Java host")
set(main_road_args
  -DJAVA=${ORBILINK_JAVA} -DCLASSPATH=${classpath} -DLIB=$<TARGET_FILE:Orbilink>
  -DCONVERT=$<TARGET_FILE:orbilink_replay_convert> -DCHECK=$<TARGET_FILE:orbilink_replay_check>
  -DBASE=${cssr}/3034265G.21O -DROVER=${cssr}/SEPT265G.21O -DNAV=${cssr}/SEPT2650.21P
  -DBASE_XYZ=-3959400.631,3385704.533,3667523.111 -DTRUTH=-3961953.019,3381199.022,3668915.417)
# Bounds: what the server delivers over the first static segment (see the notes of the run).
set(main_road_check "--from;0;--to;34;--min-rows;300;--min-compared;20;--max-h-rms;3.0;--max-v-rms;6.0")
add_test(NAME java_main_road_cssrlib
         COMMAND ${CMAKE_COMMAND} ${main_road_args} -DK=${ORBILINK_MAIN_JOB_K}
                 -DWORK=${CMAKE_BINARY_DIR}/java/main_road_cssrlib "-DCHECK_ARGS=${main_road_check}"
                 "-DJAVA_ENV=${jvm_env}"
                 -P ${jni_dir}/run_main_road.cmake)
set_tests_properties(java_main_road_cssrlib PROPERTIES LABELS main_job TIMEOUT 900)
