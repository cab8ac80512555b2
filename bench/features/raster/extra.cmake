# The raster source benchmark writes its DEM and the DEM's overviews with GDAL.
pkg_check_modules(TK_BENCH_RASTER_GDAL REQUIRED IMPORTED_TARGET gdal)
target_link_libraries(raster_source_bench PRIVATE PkgConfig::TK_BENCH_RASTER_GDAL)
