# The registration benchmark writes its GeoPackage with GDAL and loads the engine beside it.
pkg_check_modules(TK_BENCH_AGENT_GDAL REQUIRED IMPORTED_TARGET gdal)
target_link_libraries(headless_register_bench PRIVATE PkgConfig::TK_BENCH_AGENT_GDAL)
add_dependencies(headless_register_bench mivo)
