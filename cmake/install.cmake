# What `cmake --install` puts in place: the header, the library (with its
# import library and .def on Windows), the tervane program, a CMake package
# (find_package(Tervane) gives Tervane::tervane) and, on Linux, a pkg-config
# file and the tervane(1) man page.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(TERVANE_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/Tervane)

install(TARGETS tervane EXPORT TervaneTargets
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES
  ${PROJECT_SOURCE_DIR}/include/tervane.h
  ${PROJECT_SOURCE_DIR}/include/tervane_status.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

install(EXPORT TervaneTargets
  NAMESPACE Tervane::
  FILE TervaneTargets.cmake
  DESTINATION ${TERVANE_INSTALL_CMAKEDIR})
configure_package_config_file(
  ${CMAKE_CURRENT_LIST_DIR}/TervaneConfig.cmake.in
  ${PROJECT_BINARY_DIR}/TervaneConfig.cmake
  INSTALL_DESTINATION ${TERVANE_INSTALL_CMAKEDIR})
write_basic_package_version_file(
  ${PROJECT_BINARY_DIR}/TervaneConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES
  ${PROJECT_BINARY_DIR}/TervaneConfig.cmake
  ${PROJECT_BINARY_DIR}/TervaneConfigVersion.cmake
  DESTINATION ${TERVANE_INSTALL_CMAKEDIR})

if(WIN32)
  # The module-definition file that fixes the export names and ordinals,
  # for hosts that build their own import library from it.
  get_target_property(_tervane_sources tervane SOURCES)
  list(FILTER _tervane_sources INCLUDE REGEX "\\.def$")
  foreach(_def IN LISTS _tervane_sources)
    install(FILES ${_def} DESTINATION ${CMAKE_INSTALL_LIBDIR})
  endforeach()
else()
  install(FILES ${PROJECT_SOURCE_DIR}/docs/tervane.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

  # Relocatable: paths are taken relative to where the .pc file lies.
  file(RELATIVE_PATH TERVANE_PC_PREFIX
    ${CMAKE_INSTALL_FULL_LIBDIR}/pkgconfig ${CMAKE_INSTALL_PREFIX})
  string(REGEX REPLACE "/$" "" TERVANE_PC_PREFIX "${TERVANE_PC_PREFIX}")
  configure_file(${CMAKE_CURRENT_LIST_DIR}/tervane.pc.in ${PROJECT_BINARY_DIR}/tervane.pc @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/tervane.pc
    DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
endif()
