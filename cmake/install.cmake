# SPDX-License-Identifier: Apache-2.0
# What `cmake --install` puts in place: the header, the library (with its
# import library and .def on Windows), the tervane program, a CMake package
# (find_package(Tervane) gives Tervane::tervane) and, on Linux, a pkg-config
# file, the Python module and the tervane(1) man page.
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
  # The module-definition file with the export names and ordinals, for
  # hosts that build their own import library from it (on 32-bit with the
  # names tervane.h makes: md5digest@12).
  install(FILES ${TERVANE_INSTALLED_DEF_FILE} DESTINATION ${CMAKE_INSTALL_LIBDIR})
else()
  # Compressed without a time stamp, as Debian's tools expect (man reads it).
  execute_process(COMMAND gzip -9n -c
    INPUT_FILE ${PROJECT_SOURCE_DIR}/docs/tervane.1
    OUTPUT_FILE ${PROJECT_BINARY_DIR}/tervane.1.gz)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/docs/tervane.1)
  install(FILES ${PROJECT_BINARY_DIR}/tervane.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

  # The pkg-config file holds plain absolute paths (pkg-config leaves out
  # -I/usr/include and -L/usr/lib only when it sees them so), made when
  # installing: the prefix is the one installed to (cmake --install
  # --prefix DIR), /usr in the .deb.
  set(TERVANE_PC_PREFIX "@TERVANE_PC_PREFIX@")
  configure_file(${CMAKE_CURRENT_LIST_DIR}/tervane.pc.in ${PROJECT_BINARY_DIR}/tervane.pc.in @ONLY)
  install(CODE "
    set(TERVANE_PC_PREFIX \"\${CMAKE_INSTALL_PREFIX}\")
    configure_file(\"${PROJECT_BINARY_DIR}/tervane.pc.in\" \"${PROJECT_BINARY_DIR}/tervane.pc\" @ONLY)")
  install(FILES ${PROJECT_BINARY_DIR}/tervane.pc
    DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
  # A stripped install (the .deb) also drops the compilers' notes, as
  # Debian's dh_strip does.
  install(CODE "
    if(CMAKE_INSTALL_DO_STRIP)
      foreach(binary \"${CMAKE_INSTALL_LIBDIR}/$<TARGET_FILE_NAME:tervane>\"
                     \"${CMAKE_INSTALL_BINDIR}/$<TARGET_FILE_NAME:tervane_cli>\")
        execute_process(COMMAND \"${CMAKE_OBJCOPY}\" --remove-section=.comment
          \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/\${binary}\" COMMAND_ERROR_IS_FATAL ANY)
      endforeach()
    endif()")
  # Where Debian's python3 finds modules under /usr (the .deb's prefix);
  # elsewhere it is a single file to put on sys.path.
  install(FILES ${PROJECT_SOURCE_DIR}/bindings/python/tervane.py
    DESTINATION lib/python3/dist-packages)
endif()
