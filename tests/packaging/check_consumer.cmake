# Builds and runs the consumer project of tests/packaging/consumer against the install prefix
# PREFIX, once through find_package(Orbilink CONFIG) and once through pkg-config.
function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  message("${out}")
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "failed (${rc}): ${ARGN}\n${err}")
  endif()
endfunction()

# Cross builds: the consumer is built with the same toolchain and run under its emulator.
# The toolchain keeps package searches inside the target's root, so the package folder of the
# prefix is named directly there.
set(cross)
if(TOOLCHAIN)
  file(GLOB_RECURSE config ${PREFIX}/OrbilinkConfig.cmake)
  list(GET config 0 config)
  get_filename_component(config_dir ${config} DIRECTORY)
  set(cross -DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN} -DOrbilink_DIR=${config_dir})
endif()
separate_arguments(emulator UNIX_COMMAND "${EMULATOR}")

file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
# CMake package form.
run(${CMAKE_COMMAND} -S ${SOURCE} -B ${WORK}/cmake -G Ninja -DCMAKE_PREFIX_PATH=${PREFIX}
    -DCMAKE_C_COMPILER=${CC} ${cross} "-DCMAKE_C_FLAGS=${FLAGS}" "-DCMAKE_EXE_LINKER_FLAGS=${FLAGS}")
run(${CMAKE_COMMAND} --build ${WORK}/cmake)
run(${emulator} ${WORK}/cmake/consumer ${CAPTURE})
run(${emulator} ${WORK}/cmake/own_dot)

# pkg-config form: cc consumer.c $(pkg-config --cflags --libs orbilink).
find_program(PKG_CONFIG NAMES pkg-config pkgconf)
if(NOT PKG_CONFIG)
  message(FATAL_ERROR "pkg-config not found")
endif()
file(GLOB_RECURSE pc_files ${PREFIX}/*/orbilink.pc)
list(GET pc_files 0 pc)
get_filename_component(pc_dir ${pc} DIRECTORY)
set(ENV{PKG_CONFIG_PATH} ${pc_dir})
execute_process(COMMAND ${PKG_CONFIG} --cflags --libs orbilink RESULT_VARIABLE rc OUTPUT_VARIABLE pc_flags
                OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "pkg-config does not know orbilink")
endif()
execute_process(COMMAND ${PKG_CONFIG} --variable=libdir orbilink OUTPUT_VARIABLE libdir
                OUTPUT_STRIP_TRAILING_WHITESPACE)
separate_arguments(pc_flags UNIX_COMMAND "${pc_flags}")
separate_arguments(extra UNIX_COMMAND "${FLAGS}")
run(${CC} -std=c11 -Wall -Wextra -Werror -Wstrict-prototypes ${extra} ${SOURCE}/consumer.c ${pc_flags}
    -Wl,-rpath,${libdir} -o ${WORK}/consumer_pc)
run(${emulator} ${WORK}/consumer_pc ${CAPTURE})
