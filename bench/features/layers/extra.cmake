# The loading benchmark writes its data sets with GDAL and times GDAL's own Arrow read of them.
pkg_check_modules(TK_BENCH_GDAL REQUIRED IMPORTED_TARGET gdal)
target_link_libraries(layer_loading_bench PRIVATE PkgConfig::TK_BENCH_GDAL)
# The cancel measurement calls the engine's load directly.
target_link_libraries(layer_loading_bench PRIVATE mivo)
