# The engine's input and export hardening, driven through its C functions; GDAL writes the
# fixtures the engine then reads.
pkg_check_modules(MIVO_INPUTS_TEST_DEPS REQUIRED IMPORTED_TARGET gdal)
target_link_libraries(test_engines_mivo_inputs PRIVATE mivo PkgConfig::MIVO_INPUTS_TEST_DEPS)
