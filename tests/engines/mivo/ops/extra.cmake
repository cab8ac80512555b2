# The engine's operations, run through the binding over the built libmivo; GDAL and PROJ check
# what it wrote and computed.
add_dependencies(test_engines_mivo_ops mivo)
pkg_check_modules(MIVO_OPS_TEST_DEPS REQUIRED IMPORTED_TARGET gdal proj)
target_link_libraries(test_engines_mivo_ops PRIVATE PkgConfig::MIVO_OPS_TEST_DEPS)
