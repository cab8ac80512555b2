#Fixtures(GeoPackages, DXF, GeoJSON, shapefiles) are written with GDAL.
pkg_check_modules(TK_TEST_OPEN_GDAL REQUIRED IMPORTED_TARGET gdal)
    target_link_libraries(test_app_features_map_open PRIVATE PkgConfig::TK_TEST_OPEN_GDAL)
