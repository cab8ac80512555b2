# Raster and DEM calls through the binding over the built libmivo; the tests make their rasters
# with GDAL and read the products back with it.
add_dependencies(test_engines_mivo_raster mivo)
pkg_check_modules(MIVO_RASTER_TEST_DEPS REQUIRED IMPORTED_TARGET gdal)
target_link_libraries(test_engines_mivo_raster PRIVATE PkgConfig::MIVO_RASTER_TEST_DEPS)
