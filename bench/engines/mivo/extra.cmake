# The raster benchmark writes its rasters with GDAL and reads them through the binding.
pkg_check_modules(TK_BENCH_RASTER_GDAL REQUIRED IMPORTED_TARGET gdal)
target_link_libraries(raster_reads_bench PRIVATE PkgConfig::TK_BENCH_RASTER_GDAL)
add_dependencies(raster_reads_bench mivo)
# The overlay benchmark calls the engine's C functions directly.
target_link_libraries(overlay_bench PRIVATE mivo)
# The export benchmark calls the engine's C functions directly.
target_link_libraries(layer_export_bench PRIVATE mivo)
# The sweep benchmark calls the engine's C functions directly.
target_link_libraries(export_sweep_bench PRIVATE mivo)
