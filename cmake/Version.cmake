# The one place of the library's version story. The project version MAJOR.MINOR.PATCH gives the
# shared library's SONAME (libOrbilink.so.MAJOR), the package version of the CMake config and
# pkg-config files, the "V<MAJOR>.<MINOR>" prefix of nvxlib_get_version_str and the number of
# nvxlib_get_version (PATCH). The two sub-version numbers of nvxlib_get_subversions_str are set
# here too.
set(ORBILINK_CORE_SUBVERSION 117)
set(ORBILINK_LIBRARY_SUBVERSION 448)

# Build identifiers: the source revision and the date and time of its commit (UTC), so that the
# same sources always give the same header and configuring again rebuilds nothing. Outside a git
# checkout the revision is zeros (none is known) and the date comes from SOURCE_DATE_EPOCH, or
# else from the newest modification time of the tree's sources (what a copied or unpacked tree
# keeps of its own date).
set(ORBILINK_GENERATED_DIR ${PROJECT_BINARY_DIR}/generated)
set(ORBILINK_GIT_REV "0000000000000000000000000000000000000000")
set(ORBILINK_GIT_SHORT "0000000")
set(ORBILINK_BUILD_DATE "1970-01-01")
set(ORBILINK_BUILD_TIME "00:00:00")
if(DEFINED ENV{SOURCE_DATE_EPOCH})
  string(TIMESTAMP ORBILINK_BUILD_DATE "%Y-%m-%d" UTC)
  string(TIMESTAMP ORBILINK_BUILD_TIME "%H:%M:%S" UTC)
elseif(NOT EXISTS ${PROJECT_SOURCE_DIR}/.git)
  set(newest 0)
  foreach(folder base codec estimation orbit rtk ambiguity fast control ins server include tools cmake)
    file(GLOB_RECURSE sources LIST_DIRECTORIES false ${PROJECT_SOURCE_DIR}/${folder}/*)
    foreach(f ${sources})
      file(TIMESTAMP ${f} t "%s" UTC)
      if(t GREATER newest)
        set(newest ${t})
        set(newest_file ${f})
      endif()
    endforeach()
  endforeach()
  file(TIMESTAMP ${PROJECT_SOURCE_DIR}/CMakeLists.txt t "%s" UTC)
  if(t GREATER newest)
    set(newest_file ${PROJECT_SOURCE_DIR}/CMakeLists.txt)
  endif()
  if(newest_file)
    file(TIMESTAMP ${newest_file} ORBILINK_BUILD_DATE "%Y-%m-%d" UTC)
    file(TIMESTAMP ${newest_file} ORBILINK_BUILD_TIME "%H:%M:%S" UTC)
  endif()
endif()
find_package(Git QUIET)
if(GIT_FOUND AND EXISTS ${PROJECT_SOURCE_DIR}/.git)
  set(ENV{TZ} "UTC")
  execute_process(COMMAND ${GIT_EXECUTABLE} log -1 --format=%H/%cd --date=format-local:%Y-%m-%d/%H:%M:%S
                  WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
                  OUTPUT_VARIABLE rev OUTPUT_STRIP_TRAILING_WHITESPACE
                  RESULT_VARIABLE rc ERROR_QUIET)
  if(rc EQUAL 0 AND rev MATCHES "^([0-9a-f]+)/([0-9-]+)/([0-9:]+)$")
    set(ORBILINK_GIT_REV ${CMAKE_MATCH_1})
    set(ORBILINK_BUILD_DATE ${CMAKE_MATCH_2})
    set(ORBILINK_BUILD_TIME ${CMAKE_MATCH_3})
    string(SUBSTRING ${ORBILINK_GIT_REV} 0 7 ORBILINK_GIT_SHORT)
  endif()
  # A new commit re-runs the configuration, so the identifiers follow the checkout.
  execute_process(COMMAND ${GIT_EXECUTABLE} rev-parse --path-format=absolute --git-path logs/HEAD
                  WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
                  OUTPUT_VARIABLE head_log OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  if(head_log AND EXISTS ${head_log} AND NOT CMAKE_SCRIPT_MODE_FILE)
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${head_log})
  endif()
endif()
# configure_file rewrites the header only when its content changes.
configure_file(${PROJECT_SOURCE_DIR}/cmake/build_info.h.in ${ORBILINK_GENERATED_DIR}/build_info.h @ONLY)
