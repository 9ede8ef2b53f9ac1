# Build identifiers for the version texts: source revision (zeros outside a git checkout),
# build date and time.
set(ORBILINK_GENERATED_DIR ${PROJECT_BINARY_DIR}/generated)
set(ORBILINK_GIT_REV "0000000000000000000000000000000000000000")
set(ORBILINK_GIT_SHORT "0000000")
find_package(Git QUIET)
if(GIT_FOUND AND EXISTS ${PROJECT_SOURCE_DIR}/.git)
  execute_process(COMMAND ${GIT_EXECUTABLE} rev-parse HEAD
                  WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
                  OUTPUT_VARIABLE rev OUTPUT_STRIP_TRAILING_WHITESPACE
                  RESULT_VARIABLE rc ERROR_QUIET)
  if(rc EQUAL 0 AND rev)
    set(ORBILINK_GIT_REV ${rev})
    string(SUBSTRING ${rev} 0 7 ORBILINK_GIT_SHORT)
  endif()
endif()
string(TIMESTAMP ORBILINK_BUILD_DATE "%Y-%m-%d" UTC)
string(TIMESTAMP ORBILINK_BUILD_TIME "%H:%M:%S" UTC)
configure_file(${PROJECT_SOURCE_DIR}/cmake/build_info.h.in ${ORBILINK_GENERATED_DIR}/build_info.h @ONLY)
