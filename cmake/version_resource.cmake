# The Windows DLL carries a version resource: file and product version and a
# description, as Explorer and installers read them.
enable_language(RC)
set(_tervane_rc_configured ${PROJECT_BINARY_DIR}/version.rc.configured)
configure_file(${PROJECT_SOURCE_DIR}/src/platform/win32/version.rc.in ${_tervane_rc_configured} @ONLY)
# The file name is known only at generation time.
file(GENERATE OUTPUT ${PROJECT_BINARY_DIR}/version.rc INPUT ${_tervane_rc_configured})
target_sources(tervane PRIVATE ${PROJECT_BINARY_DIR}/version.rc)
