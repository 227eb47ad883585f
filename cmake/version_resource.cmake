# SPDX-License-Identifier: Apache-2.0
# Version resources of the Windows DLL and program: file and product
# version and a description, as Explorer and installers read them.
enable_language(RC)

# tervane_version_resource(TARGET FILE_TYPE DESCRIPTION): FILE_TYPE is
# VFT_DLL or VFT_APP.
function(tervane_version_resource target file_type description)
  set(TERVANE_RC_TARGET ${target})
  set(TERVANE_RC_FILE_TYPE ${file_type})
  set(TERVANE_RC_DESCRIPTION "${description}")
  set(configured ${PROJECT_BINARY_DIR}/version-${target}.rc.configured)
  configure_file(${PROJECT_SOURCE_DIR}/src/platform/win32/version.rc.in ${configured} @ONLY)
  # The file name is known only at generation time.
  file(GENERATE OUTPUT ${PROJECT_BINARY_DIR}/version-${target}.rc INPUT ${configured})
  target_sources(${target} PRIVATE ${PROJECT_BINARY_DIR}/version-${target}.rc)
endfunction()
