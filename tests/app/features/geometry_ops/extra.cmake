# Simplified shapes are compared with the originals by GEOS itself (Hausdorff distance, validity)
# after GDAL has brought both into a projected system.
pkg_check_modules(TK_TEST_GEOS REQUIRED IMPORTED_TARGET geos)
target_link_libraries(test_app_features_geometry_ops PRIVATE PkgConfig::TK_TEST_GEOS)
