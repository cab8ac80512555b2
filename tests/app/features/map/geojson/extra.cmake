# Fixtures are written and results compared with GDAL directly; the reads run through the
# engine library beside the test program.
pkg_check_modules(TK_GEOJSON_TEST_GDAL REQUIRED IMPORTED_TARGET gdal)
target_link_libraries(test_app_features_map_geojson PRIVATE PkgConfig::TK_GEOJSON_TEST_GDAL)
add_dependencies(test_app_features_map_geojson mivo)
