# Fixtures are written with GDAL, and loads are compared with GDAL's own reading of them.
pkg_check_modules(TK_TEST_GDAL REQUIRED IMPORTED_TARGET gdal)
target_link_libraries(test_app_features_map_loading PRIVATE PkgConfig::TK_TEST_GDAL)
