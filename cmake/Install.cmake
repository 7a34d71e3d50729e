# What `cmake --install` puts down: the versioned libraries, the public headers, a CMake package
# (find_package(Vorn) gives Vorn::Client) and the pkg-config file vorn.pc. Both let a program say
# `#include <hdfs.h>` as well as `#include <vorn/hdfs.h>`.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(VORN_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/Vorn)

target_include_directories(VornClient INTERFACE
  $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>
  $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}/vorn>)

set_target_properties(VornClient PROPERTIES EXPORT_NAME Client)
set_target_properties(VornCompat PROPERTIES EXPORT_NAME Compat)
install(TARGETS VornClient VornCompat EXPORT VornTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} NAMELINK_COMPONENT Development)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/vorn
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT Development FILES_MATCHING PATTERN "*.h")
install(EXPORT VornTargets NAMESPACE Vorn:: DESTINATION ${VORN_CMAKE_DIR} COMPONENT Development)

configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/package/VornConfig.cmake.in
  ${PROJECT_BINARY_DIR}/package/VornConfig.cmake INSTALL_DESTINATION ${VORN_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/package/VornConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/package/VornConfig.cmake
              ${PROJECT_BINARY_DIR}/package/VornConfigVersion.cmake
  DESTINATION ${VORN_CMAKE_DIR} COMPONENT Development)

# Relative to the file itself, so that an installed tree may be moved.
file(RELATIVE_PATH pc_to_prefix /${CMAKE_INSTALL_LIBDIR}/pkgconfig /)
string(REGEX REPLACE "/$" "" pc_to_prefix "${pc_to_prefix}")
configure_file(${CMAKE_CURRENT_LIST_DIR}/package/vorn.pc.in ${PROJECT_BINARY_DIR}/package/vorn.pc
  @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/package/vorn.pc
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT Development)
