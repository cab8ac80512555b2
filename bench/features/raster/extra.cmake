# The raster benchmarks write their rasters (and some their overviews) with GDAL.
pkg_check_modules(TK_BENCH_RASTER_GDAL REQUIRED IMPORTED_TARGET gdal)
target_link_libraries(raster_source_bench PRIVATE PkgConfig::TK_BENCH_RASTER_GDAL)
target_link_libraries(raster_layer_bench PRIVATE PkgConfig::TK_BENCH_RASTER_GDAL)
target_link_libraries(raster_products_bench PRIVATE PkgConfig::TK_BENCH_RASTER_GDAL)
