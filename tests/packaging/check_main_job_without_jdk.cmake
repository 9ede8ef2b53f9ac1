# The main job's configuration without a JDK (jni.h looked for where there is none): it must
# stop at configure with the one line that says so, not build and end in "No tests were found".
file(REMOVE_RECURSE ${WORK})
execute_process(COMMAND ${CMAKE_COMMAND} -S ${ROOT} -B ${WORK} -G Ninja -DORBILINK_REQUIRE_JDK=ON
                        -DORBILINK_JNI_INCLUDE=${WORK}/no-jdk -DORBILINK_BUILD_BENCH=OFF
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
file(REMOVE_RECURSE ${WORK})
if(rc EQUAL 0)
  message(FATAL_ERROR "the configuration went through without a JDK")
endif()
string(REGEX MATCH "[^\n]*The main job needs a JDK[^\n]*" line "${err}")
if(NOT line MATCHES "openjdk-17-jdk-headless.*tools/setup-debian.sh")
  message(FATAL_ERROR "no one-line reason naming the package and the set-up script:\n${err}")
endif()
message(STATUS "configure stopped:${line}")
