# SPDX-License-Identifier: Apache-2.0
# Packages, built with `cmake --build --preset <flavour> --target package`
# from what `cmake --install` puts in place: a .deb on Linux (under /usr),
# a .zip for each Windows flavour.
set(CPACK_PACKAGE_NAME tervane)
set(CPACK_PACKAGE_VENDOR "Tervane developers")
set(CPACK_PACKAGE_CONTACT "Tervane developers <tervane@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
  "MD5, SHA-1 and SHA-512 digests and Rijndael-CBC over caller buffers")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_OUTPUT_FILE_PREFIX ${PROJECT_BINARY_DIR}/package)
set(CPACK_PACKAGE_CHECKSUM SHA256)

if(WIN32)
  # Beside the library and program: the licence and the documentation, the
  # Python module beside the DLL it loads, and the example host's source.
  install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION .)
  install(FILES ${PROJECT_SOURCE_DIR}/docs/cli.md DESTINATION docs)
  install(FILES ${PROJECT_SOURCE_DIR}/bindings/python/tervane.py
    DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES ${PROJECT_SOURCE_DIR}/examples/host/tervane_host.c DESTINATION examples/host)
  set(CPACK_GENERATOR ZIP)
  if(CMAKE_SIZEOF_VOID_P EQUAL 4)
    set(CPACK_PACKAGE_FILE_NAME tervane-${PROJECT_VERSION}-win32)
  else()
    set(CPACK_PACKAGE_FILE_NAME tervane-${PROJECT_VERSION}-win64)
  endif()
  # Everything in one folder named like the .zip, as unpacking expects.
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
else()
  set(_doc ${CMAKE_INSTALL_DATADIR}/doc/tervane)
  # The licence is in copyright (Debian's form of it, which points to
  # /usr/share/common-licenses/Apache-2.0).
  install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/docs/cli.md
    ${PROJECT_SOURCE_DIR}/cmake/debian/copyright DESTINATION ${_doc})
  # Debian keeps the package's changelog compressed, without a time stamp.
  configure_file(${PROJECT_SOURCE_DIR}/cmake/debian/changelog.in
    ${PROJECT_BINARY_DIR}/debian/changelog.Debian @ONLY)
  execute_process(COMMAND gzip -9n -c
    INPUT_FILE ${PROJECT_BINARY_DIR}/debian/changelog.Debian
    OUTPUT_FILE ${PROJECT_BINARY_DIR}/debian/changelog.Debian.gz)
  install(FILES ${PROJECT_BINARY_DIR}/debian/changelog.Debian.gz DESTINATION ${_doc})
  install(FILES ${PROJECT_SOURCE_DIR}/cmake/debian/lintian-overrides
    DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides RENAME tervane)

  set(CPACK_GENERATOR DEB)
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION libs)
  set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://example.org/tervane")
  # (CPack puts the summary above this and indents the lines.)
  set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "Tervane gives a host three message digests (MD5, SHA-1, SHA-512) and
Rijndael in CBC mode with 128-, 192- and 256-bit blocks and keys, over
buffers in the host's memory, through eight plain C functions that report a
status instead of crashing on bad input.

This package holds the shared library, its headers, CMake package and
pkg-config file, the tervane command-line program and the Python module.")
  # Dependencies from the binaries (dpkg-shlibdeps) and a shlibs file for
  # packages that link the library.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
  set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
  set(CPACK_DEBIAN_PACKAGE_SUGGESTS python3)
  set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
  # The ldconfig trigger instead of CPack's ldconfig calls; the scripts
  # compile and remove the Python module's byte code; the symbols file
  # lists every export with the version that brought it (a test holds it
  # to the library's exports).
  set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${PROJECT_SOURCE_DIR}/cmake/debian/symbols
    ${PROJECT_SOURCE_DIR}/cmake/debian/triggers
    ${PROJECT_SOURCE_DIR}/cmake/debian/postinst
    ${PROJECT_SOURCE_DIR}/cmake/debian/postrm)
  set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
endif()

# Only what the install step puts in place; no test programs.
set(CPACK_STRIP_FILES ON)
include(CPack)
