# SPDX-License-Identifier: Apache-2.0
# Installs the build into a fresh prefix, checks what lands there (on Linux the
# SONAME and its links), and builds and runs a consumer project against it:
# through find_package(Tervane), and on Linux through pkg-config; finally runs
# the installed tervane program, which must find the installed library by
# itself.
#
# cmake -DBUILD_DIR=... -DWORK_DIR=... -DSOURCE_DIR=... -DCONFIG=...
#       -DLIBRARY_FILE=... -DLINKER_FILE=... -DPROGRAM_FILE=...
#       [-DTOOLCHAIN=...] [-DEMULATOR=...] [-DWINDOWS=ON] [-DSONAME=... -DREADELF=...]
#       [-DPYTHON=...]
#       -P check_install.cmake

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE code OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT code EQUAL 0)
    message(FATAL_ERROR "failed (${code}): ${ARGN}\n${out}\n${err}")
  endif()
  set(RUN_OUTPUT "${out}" PARENT_SCOPE)
endfunction()

set(prefix ${WORK_DIR}/prefix)
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})
run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix} --config ${CONFIG})

if(WINDOWS)
  set(expected bin/${LIBRARY_FILE} lib/${LINKER_FILE})
else()
  set(expected lib/${LIBRARY_FILE} lib/pkgconfig/tervane.pc)
endif()
list(APPEND expected bin/${PROGRAM_FILE})
list(APPEND expected include/tervane.h include/tervane_status.h
  lib/cmake/Tervane/TervaneConfig.cmake lib/cmake/Tervane/TervaneConfigVersion.cmake
  lib/cmake/Tervane/TervaneTargets.cmake)
foreach(file IN LISTS expected)
  if(NOT EXISTS ${prefix}/${file})
    file(GLOB_RECURSE installed RELATIVE ${prefix} ${prefix}/*)
    message(FATAL_ERROR "not installed: ${file}\ninstalled: ${installed}")
  endif()
endforeach()
# The shared library carries its SONAME, with the usual links beside it:
# libtervane.so (for -ltervane) -> libtervane.so.1 -> libtervane.so.1.x.y.
if(NOT WINDOWS)
  run(${READELF} -d ${prefix}/lib/${LIBRARY_FILE})
  if(NOT RUN_OUTPUT MATCHES "\\(SONAME\\)[^\n]*\\[${SONAME}\\]")
    message(FATAL_ERROR "${LIBRARY_FILE} has no SONAME ${SONAME}:\n${RUN_OUTPUT}")
  endif()
  foreach(link ${LINKER_FILE} ${SONAME})
    if(NOT IS_SYMLINK ${prefix}/lib/${link})
      message(FATAL_ERROR "lib/${link} is not a link to ${LIBRARY_FILE}")
    endif()
  endforeach()
endif()
if(WINDOWS)
  file(GLOB def ${prefix}/lib/*.def)
  if(NOT def)
    message(FATAL_ERROR "no .def file installed in ${prefix}/lib")
  endif()
endif()

# The consumer, configured with the same toolchain as this build.
set(configure ${CMAKE_COMMAND} -S ${SOURCE_DIR}/tests/install/consumer -B ${WORK_DIR}/consumer
  -DCMAKE_PREFIX_PATH=${prefix} -DCMAKE_BUILD_TYPE=${CONFIG})
if(TOOLCHAIN)
  list(APPEND configure -DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN})
endif()
run(${configure})
run(${CMAKE_COMMAND} --build ${WORK_DIR}/consumer)
if(WINDOWS)
  # A Windows host finds the DLL next to itself.
  file(COPY ${prefix}/bin/${LIBRARY_FILE} DESTINATION ${WORK_DIR}/consumer)
  run(${EMULATOR} ${WORK_DIR}/consumer/consumer.exe)
else()
  run(${WORK_DIR}/consumer/consumer)
endif()
if(NOT RUN_OUTPUT STREQUAL "900150983cd24fb0d6963f7d28e17f72\n")
  message(FATAL_ERROR "consumer printed '${RUN_OUTPUT}'")
endif()

if(NOT WINDOWS)
  # The pkg-config file names the prefix as it is, no ".." in it.
  set(ENV{PKG_CONFIG_PATH} ${prefix}/lib/pkgconfig)
  run(pkg-config --cflags --libs tervane)
  string(STRIP "${RUN_OUTPUT}" flags)
  if(NOT flags STREQUAL "-I${prefix}/include -L${prefix}/lib -ltervane")
    message(FATAL_ERROR "pkg-config gives '${flags}' for the prefix ${prefix}")
  endif()
  separate_arguments(flags UNIX_COMMAND "${flags}")
  # A consumer outside the system's paths, linked as the README says: with
  # a RUNPATH to the library's folder, it runs without LD_LIBRARY_PATH.
  run(pkg-config --variable=libdir tervane)
  string(STRIP "${RUN_OUTPUT}" libdir)
  run(cc ${SOURCE_DIR}/tests/install/consumer/consumer.c ${flags} -Wl,-rpath,${libdir}
    -o ${WORK_DIR}/pc_consumer)
  # Linked with -ltervane, the consumer depends on the SONAME.
  run(${READELF} -d ${WORK_DIR}/pc_consumer)
  if(NOT RUN_OUTPUT MATCHES "\\(NEEDED\\)[^\n]*\\[${SONAME}\\]")
    message(FATAL_ERROR "pc_consumer does not need ${SONAME}:\n${RUN_OUTPUT}")
  endif()
  unset(ENV{LD_LIBRARY_PATH})
  run(${WORK_DIR}/pc_consumer)

  # The installed program: a RUNPATH to the library's folder, relative to
  # itself, so that the install can move.
  run(${READELF} -d ${prefix}/bin/${PROGRAM_FILE})
  if(NOT RUN_OUTPUT MATCHES "\\(RUNPATH\\)[^\n]*\\[\\$ORIGIN/\\.\\./lib\\]")
    message(FATAL_ERROR "the installed ${PROGRAM_FILE} has no RUNPATH $ORIGIN/../lib:\n${RUN_OUTPUT}")
  endif()

  # The installed Python module loads the library installed beside it.
  if(PYTHON)
    set(ENV{PYTHONPATH} ${prefix}/lib/python3/dist-packages)
    set(ENV{PYTHONDONTWRITEBYTECODE} 1)
    unset(ENV{TERVANE_LIBRARY})
    run(${PYTHON} -c "import tervane\nprint(tervane._library._name, tervane.md5_hex(b'abc'))")
    if(NOT RUN_OUTPUT STREQUAL "${prefix}/lib/${SONAME} 900150983cd24fb0d6963f7d28e17f72\n")
      message(FATAL_ERROR "the installed Python module printed '${RUN_OUTPUT}'")
    endif()
  endif()
endif()

# The installed program finds the installed library without --library.
file(WRITE ${WORK_DIR}/abc.txt "abc")
if(WINDOWS)
  run(${EMULATOR} ${prefix}/bin/${PROGRAM_FILE} md5 abc.txt WORKING_DIRECTORY ${WORK_DIR})
else()
  run(${prefix}/bin/${PROGRAM_FILE} md5 abc.txt WORKING_DIRECTORY ${WORK_DIR})
endif()
if(NOT RUN_OUTPUT STREQUAL "900150983cd24fb0d6963f7d28e17f72  abc.txt\n")
  message(FATAL_ERROR "installed tervane printed '${RUN_OUTPUT}'")
endif()
