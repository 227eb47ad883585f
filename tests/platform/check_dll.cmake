# SPDX-License-Identifier: Apache-2.0
# Inspects the built Tervane.dll on the build host:
#   cmake -DDLL=Tervane.dll -DOBJDUMP=<mingw objdump> -DBITS=32|64 -P check_dll.cmake
# Checks the PE header for the expected machine, the export table (DLL name,
# names and ordinals, nothing more) and that every imported DLL is one that
# Windows itself provides.
cmake_minimum_required(VERSION 3.25)

set(failures "")
macro(fail message)
  string(APPEND failures "  ${message}\n")
endmacro()

# Little-endian unsigned value of `size` bytes at `offset` of the DLL.
function(read_le offset size out)
  file(READ "${DLL}" hex OFFSET ${offset} LIMIT ${size} HEX)
  set(value 0)
  math(EXPR last "${size} - 1")
  foreach(i RANGE ${last} 0 -1)
    math(EXPR start "${i} * 2")
    string(SUBSTRING "${hex}" ${start} 2 byte)
    math(EXPR value "(${value} << 8) + 0x${byte}")
  endforeach()
  set(${out} ${value} PARENT_SCOPE)
endfunction()

# PE header: signature, machine (i386 0x14c / x64 0x8664), optional-header
# magic (PE32 0x10b / PE32+ 0x20b).
read_le(60 4 pe)
file(READ "${DLL}" signature OFFSET ${pe} LIMIT 4 HEX)
if(NOT signature STREQUAL "50450000")
  message(FATAL_ERROR "${DLL}: no PE signature")
endif()
math(EXPR machine_at "${pe} + 4")
math(EXPR magic_at "${pe} + 24")
read_le(${machine_at} 2 machine)
read_le(${magic_at} 2 magic)
if(BITS EQUAL 32)
  set(expected_machine 332)  # 0x14c
  set(expected_magic 267)    # 0x10b
else()
  set(expected_machine 34404)  # 0x8664
  set(expected_magic 523)      # 0x20b
endif()
if(NOT machine EQUAL expected_machine)
  fail("machine is ${machine}, expected ${expected_machine}")
endif()
if(NOT magic EQUAL expected_magic)
  fail("optional header magic is ${magic}, expected ${expected_magic}")
endif()

execute_process(COMMAND "${OBJDUMP}" -p "${DLL}" OUTPUT_VARIABLE dump RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${OBJDUMP} -p ${DLL} failed")
endif()
string(REPLACE "\n" ";" lines "${dump}")

set(section "")
set(export_name "")
set(ordinal_base "")
set(exports "")
set(imports "")
foreach(line IN LISTS lines)
  if(line MATCHES "^The Export Tables")
    set(section exports)
  elseif(line MATCHES "^The Import Tables")
    set(section imports)
  elseif(line MATCHES "^PE File Base Relocations|^The Function Table|^The .* Table \\(")
    set(section "")
  elseif(section STREQUAL "exports" AND line MATCHES "^Name[ \t]+[0-9a-fA-F]+ (.+)$")
    set(export_name "${CMAKE_MATCH_1}")
  elseif(section STREQUAL "exports" AND line MATCHES "^Ordinal Base[ \t]+([0-9]+)")
    set(ordinal_base ${CMAKE_MATCH_1})
  elseif(section STREQUAL "exports" AND line MATCHES "^\t\\[ *([0-9]+)\\] ([A-Za-z_@?$0-9]+)$")
    # The name table gives each name's index into the address table; its
    # ordinal is that index plus the base.
    math(EXPR ordinal "${CMAKE_MATCH_1} + ${ordinal_base}")
    list(APPEND exports "${CMAKE_MATCH_2}=${ordinal}")
  elseif(section STREQUAL "imports" AND line MATCHES "DLL Name: (.+)$")
    list(APPEND imports "${CMAKE_MATCH_1}")
  endif()
endforeach()

if(NOT export_name STREQUAL "Tervane.dll")
  fail("export table names the DLL '${export_name}', expected 'Tervane.dll'")
endif()
set(expected_exports decrypt=1 encrypt=2 md5digest=3 md5hash=4 sha1digest=5 sha1hash=6
    sha512digest=7 sha512hash=8 tervane_cbc_decrypt_begin=14 tervane_cbc_encrypt_begin=13
    tervane_cbc_end=16 tervane_cbc_update=15 tervane_digest_begin=10 tervane_digest_finish=12
    tervane_digest_update=11 tervane_paths=9)
list(SORT exports)
if(NOT exports STREQUAL expected_exports)
  fail("exports are '${exports}', expected '${expected_exports}'")
endif()

# DLLs every Windows installation has; the runtime libraries of the cross
# toolchain (libgcc, libstdc++, libwinpthread) are not among them.
set(system_dlls kernel32.dll msvcrt.dll ntdll.dll user32.dll advapi32.dll bcrypt.dll)
if(NOT imports)
  fail("no imported DLLs found in the objdump output")
endif()
foreach(import IN LISTS imports)
  string(TOLOWER "${import}" lower)
  if(NOT lower IN_LIST system_dlls)
    fail("imports ${import}, which is not a system DLL")
  endif()
endforeach()

if(failures)
  message(FATAL_ERROR "${DLL}:\n${failures}")
endif()
message(STATUS "${DLL}: machine ${machine}, exports ${exports}, imports ${imports}")
