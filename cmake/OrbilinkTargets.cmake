# Helpers shared by every target of the project.

set(ORBILINK_WARNINGS -Wall -Wextra -Werror)

# Collect the library sources of the given folders (tests live under tests/).
function(orbilink_sources out)
  set(files)
  foreach(dir IN LISTS ARGN)
    if(EXISTS ${PROJECT_SOURCE_DIR}/${dir})
      file(GLOB_RECURSE found CONFIGURE_DEPENDS
           ${PROJECT_SOURCE_DIR}/${dir}/*.cpp ${PROJECT_SOURCE_DIR}/${dir}/*.c)
      list(FILTER found EXCLUDE REGEX "_test\\.cpp$")
      list(APPEND files ${found})
    endif()
  endforeach()
  set(${out} ${files} PARENT_SCOPE)
endfunction()

# The objects of one layer folder: strict warnings, no exceptions, no RTTI need. Objects are
# compiled once and serve both the static libraries and libOrbilink.so.
function(orbilink_object_library name sources)
  if(NOT sources)
    set(sources ${PROJECT_SOURCE_DIR}/cmake/empty.cpp)
  endif()
  add_library(${name} OBJECT ${sources})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/include
                             PRIVATE ${ORBILINK_GENERATED_DIR})
  # No semantic interposition: calls between the library's own functions may be inlined and
  # bound locally (the shared library links with -Bsymbolic-functions to match).
  target_compile_options(${name} PRIVATE ${ORBILINK_WARNINGS} -fno-exceptions -fno-semantic-interposition)
endfunction()

# A static library of the product made of layer objects.
function(orbilink_static_library name objects)
  add_library(${name} STATIC ${objects})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/include)
endfunction()
