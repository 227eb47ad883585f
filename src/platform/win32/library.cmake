# SPDX-License-Identifier: Apache-2.0
# Tervane.dll: exports by plain name and fixed ordinal (tervane.def), the C
# and C++ runtimes linked in so the DLL imports nothing but system DLLs.
set(TERVANE_DEF_FILE ${CMAKE_CURRENT_LIST_DIR}/tervane.def)
target_sources(tervane PRIVATE ${TERVANE_DEF_FILE})
set_target_properties(tervane PROPERTIES
  OUTPUT_NAME Tervane
  PREFIX ""
  IMPORT_PREFIX ""
  IMPORT_SUFFIX ".lib")
target_link_options(tervane PRIVATE -static -static-libgcc -static-libstdc++)

if(CMAKE_SIZEOF_VOID_P EQUAL 4)
  # The exports are __stdcall, so their symbols carry their argument bytes
  # (_md5digest@12) while the export table carries the plain names.
  target_link_options(tervane PRIVATE -Wl,--enable-stdcall-fixup)

  # The linker's import library would offer the plain names, which a caller
  # compiled against tervane.h (it asks for md5digest@12) cannot link to.
  # dlltool builds one that maps each decorated name to its plain export.
  set(argument_bytes_decrypt 24)
  set(argument_bytes_encrypt 24)
  set(argument_bytes_tervane_paths 8)
  set(argument_bytes_tervane_digest_begin 8)
  set(argument_bytes_tervane_cbc_encrypt_begin 20)
  set(argument_bytes_tervane_cbc_decrypt_begin 20)
  set(argument_bytes_tervane_cbc_end 4)
  set(decorated_def "")
  file(STRINGS ${TERVANE_DEF_FILE} def_lines)
  foreach(line IN LISTS def_lines)
    if(line MATCHES "^[ \t]+([a-z0-9_]+)[ \t]+@([0-9]+)")
      set(bytes 12)
      if(DEFINED argument_bytes_${CMAKE_MATCH_1})
        set(bytes ${argument_bytes_${CMAKE_MATCH_1}})
      endif()
      string(APPEND decorated_def "  ${CMAKE_MATCH_1}@${bytes} @${CMAKE_MATCH_2}\n")
    else()
      string(APPEND decorated_def "${line}\n")
    endif()
  endforeach()
  # It is also the .def that an install ships on 32-bit: with it a host's
  # own tools build an import library that tervane.h's names link to
  # (dlltool --kill-at, llvm-dlltool -k).
  set(decorated_def_file ${CMAKE_CURRENT_BINARY_DIR}/stdcall/tervane.def)
  file(WRITE ${decorated_def_file} "${decorated_def}")
  set(TERVANE_INSTALLED_DEF_FILE ${decorated_def_file} PARENT_SCOPE)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${TERVANE_DEF_FILE})
  # dlltool names the members and some symbols after the output path: it
  # is written by its bare name (and --temp-prefix), so that nothing of the
  # build machine's paths is inside. The import objects hold no exception
  # handlers, which an @feat.00 of 1 declares (safe SEH): lld-link and
  # MSVC's linker refuse objects without it at their default /safeseh.
  add_custom_command(TARGET tervane POST_BUILD
    COMMAND ${CMAKE_DLLTOOL} --kill-at --input-def ${decorated_def_file}
            --dllname Tervane.dll --temp-prefix Tervane --deterministic-libraries
            --output-lib $<TARGET_LINKER_FILE_NAME:tervane>
    COMMAND ${CMAKE_OBJCOPY} --add-symbol @feat.00=1,local $<TARGET_LINKER_FILE_NAME:tervane>
    WORKING_DIRECTORY $<TARGET_LINKER_FILE_DIR:tervane>
    VERBATIM)
else()
  set(TERVANE_INSTALLED_DEF_FILE ${TERVANE_DEF_FILE} PARENT_SCOPE)
endif()
