# Install layout: the shared library (versioned SONAME) under lib/, the public C headers under
# one include root include/orbilink/ with their source-tree paths, a CMake config package with
# the imported target Orbilink::Orbilink, and a pkg-config file. C++-only headers (*.hpp) stay
# in the source tree.
include(CMakePackageConfigHelpers)

set(ORBILINK_HEADER_DIRS base estimation orbit rtk ambiguity fast control ins codec server)
set(ORBILINK_INSTALL_INCLUDE_ROOT ${CMAKE_INSTALL_INCLUDEDIR}/orbilink)
set(ORBILINK_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/Orbilink)

install(TARGETS Orbilink EXPORT OrbilinkTargets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} NAMELINK_COMPONENT Development
        INCLUDES DESTINATION ${ORBILINK_INSTALL_INCLUDE_ROOT})
install(FILES ${PROJECT_SOURCE_DIR}/include/orbilink_export.h DESTINATION ${ORBILINK_INSTALL_INCLUDE_ROOT})
# Globbed at install time, so headers added later are installed without a change here.
foreach(dir IN LISTS ORBILINK_HEADER_DIRS)
  if(EXISTS ${PROJECT_SOURCE_DIR}/${dir})
    install(DIRECTORY ${PROJECT_SOURCE_DIR}/${dir}/ DESTINATION ${ORBILINK_INSTALL_INCLUDE_ROOT}/${dir}
            FILES_MATCHING PATTERN "*.h")
  endif()
endforeach()

install(EXPORT OrbilinkTargets NAMESPACE Orbilink:: DESTINATION ${ORBILINK_INSTALL_CMAKEDIR})
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/OrbilinkConfig.cmake.in
                              ${PROJECT_BINARY_DIR}/OrbilinkConfig.cmake
                              INSTALL_DESTINATION ${ORBILINK_INSTALL_CMAKEDIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/OrbilinkConfigVersion.cmake
                                 VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/OrbilinkConfig.cmake ${PROJECT_BINARY_DIR}/OrbilinkConfigVersion.cmake
        DESTINATION ${ORBILINK_INSTALL_CMAKEDIR})

# pkg-config: paths relative to the folder the file is installed in, so the prefix can move.
file(RELATIVE_PATH ORBILINK_PC_UP /root/${CMAKE_INSTALL_LIBDIR}/pkgconfig /root)
string(REGEX REPLACE "/$" "" ORBILINK_PC_UP "${ORBILINK_PC_UP}")
if(IS_ABSOLUTE ${CMAKE_INSTALL_LIBDIR})
  set(ORBILINK_PC_LIBDIR ${CMAKE_INSTALL_LIBDIR})
else()
  set(ORBILINK_PC_LIBDIR "\${prefix}/${CMAKE_INSTALL_LIBDIR}")
endif()
if(IS_ABSOLUTE ${CMAKE_INSTALL_INCLUDEDIR})
  set(ORBILINK_PC_INCLUDEDIR ${CMAKE_INSTALL_INCLUDEDIR}/orbilink)
else()
  set(ORBILINK_PC_INCLUDEDIR "\${prefix}/${CMAKE_INSTALL_INCLUDEDIR}/orbilink")
endif()
configure_file(${PROJECT_SOURCE_DIR}/cmake/orbilink.pc.in ${PROJECT_BINARY_DIR}/orbilink.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/orbilink.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
