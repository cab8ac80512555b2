# The engine's operations, run through the binding over the built libmivo; GDAL, GEOS and PROJ
# check what it wrote and computed. The dissolve tests take their layer from the benchmarks'
# generator.
add_dependencies(test_engines_mivo_ops mivo)
pkg_check_modules(MIVO_OPS_TEST_DEPS REQUIRED IMPORTED_TARGET gdal geos proj)
target_link_libraries(test_engines_mivo_ops PRIVATE PkgConfig::MIVO_OPS_TEST_DEPS)
target_include_directories(test_engines_mivo_ops PRIVATE ${PROJECT_SOURCE_DIR}/bench)
