# The JNI layer (server/jni/) and the host's Java classes need a JDK: javac, and jni.h with its
# platform header (only the headers; no JVM library is linked). Without one the layer is left out.
# ORBILINK_HAVE_JNI, ORBILINK_JNI_INCLUDE_DIRS, ORBILINK_JAVAC and ORBILINK_JAVA are set here;
# ORBILINK_REQUIRE_JDK (the main-job preset) makes a missing JDK a configure error.
option(ORBILINK_REQUIRE_JDK "Fail the configuration when no JDK is found" OFF)
set(ORBILINK_HAVE_JNI OFF)
find_program(ORBILINK_JAVAC javac NO_CMAKE_FIND_ROOT_PATH)
find_program(ORBILINK_JAVA java NO_CMAKE_FIND_ROOT_PATH)
set(jdk_hints)
if(DEFINED ENV{JAVA_HOME})
  list(APPEND jdk_hints $ENV{JAVA_HOME}/include)
endif()
if(ORBILINK_JAVAC)
  get_filename_component(javac_real ${ORBILINK_JAVAC} REALPATH)
  get_filename_component(jdk_home ${javac_real} DIRECTORY)
  get_filename_component(jdk_home ${jdk_home} DIRECTORY)
  list(APPEND jdk_hints ${jdk_home}/include)
endif()
find_path(ORBILINK_JNI_INCLUDE jni.h HINTS ${jdk_hints} NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
if(ORBILINK_JNI_INCLUDE)
  find_path(ORBILINK_JNI_MD_INCLUDE jni_md.h HINTS ${ORBILINK_JNI_INCLUDE}/linux NO_DEFAULT_PATH
            NO_CMAKE_FIND_ROOT_PATH)
endif()
if(ORBILINK_JAVAC AND ORBILINK_JNI_INCLUDE AND ORBILINK_JNI_MD_INCLUDE)
  set(ORBILINK_HAVE_JNI ON)
  set(ORBILINK_JNI_INCLUDE_DIRS ${ORBILINK_JNI_INCLUDE} ${ORBILINK_JNI_MD_INCLUDE})
  message(STATUS "JDK found (${ORBILINK_JAVAC}, ${ORBILINK_JNI_INCLUDE}): building the JNI layer")
elseif(ORBILINK_REQUIRE_JDK)
  # The main job runs the Java host: without a JDK it could only end in "No tests were found".
  # (the leading space keeps CMake from wrapping it: one line)
  message(FATAL_ERROR " The main job needs a JDK (javac and jni.h), none found: install openjdk-17-jdk-headless "
                      "(tools/setup-debian.sh installs everything) or set JAVA_HOME")
else()
  message(STATUS "No JDK found (javac and jni.h; Debian: openjdk-17-jdk-headless): the JNI layer "
                 "and the Java classes are left out")
endif()

# The host classes of com.velmar.posnav, compiled with their JNI headers (javac -h), which the
# export test compares with the library.
set(ORBILINK_JAVA_SOURCES
  ${PROJECT_SOURCE_DIR}/server/jni/java/com/velmar/posnav/GNSSConstantSettings.java
  ${PROJECT_SOURCE_DIR}/server/jni/java/com/velmar/posnav/GNSSVarSettings.java
  ${PROJECT_SOURCE_DIR}/server/jni/java/com/velmar/posnav/JResult.java
  ${PROJECT_SOURCE_DIR}/server/jni/java/com/velmar/posnav/Orbilink.java
  ${PROJECT_SOURCE_DIR}/server/jni/java/com/velmar/posnav/Quellio.java)
set(ORBILINK_JAVA_CLASSES ${CMAKE_BINARY_DIR}/java/classes)
set(ORBILINK_JNI_HEADERS ${CMAKE_BINARY_DIR}/java/jni_headers)

function(orbilink_java_classes)
  add_custom_command(
    OUTPUT ${CMAKE_BINARY_DIR}/java/posnav.stamp
    COMMAND ${CMAKE_COMMAND} -E rm -rf ${ORBILINK_JAVA_CLASSES} ${ORBILINK_JNI_HEADERS}
    COMMAND ${ORBILINK_JAVAC} -Xlint:all -Werror -d ${ORBILINK_JAVA_CLASSES} -h ${ORBILINK_JNI_HEADERS}
            ${ORBILINK_JAVA_SOURCES}
    COMMAND ${CMAKE_COMMAND} -E touch ${CMAKE_BINARY_DIR}/java/posnav.stamp
    DEPENDS ${ORBILINK_JAVA_SOURCES}
    COMMENT "javac com.velmar.posnav")
  add_custom_target(orbilink_java ALL DEPENDS ${CMAKE_BINARY_DIR}/java/posnav.stamp)
endfunction()
