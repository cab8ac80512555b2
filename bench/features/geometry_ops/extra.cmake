# The whole-layer benchmark checks the real-like dissolve with GEOS.
pkg_check_modules(TK_BENCH_GEOMETRY_OPS_GEOS REQUIRED IMPORTED_TARGET geos)
target_link_libraries(whole_layer_bench PRIVATE PkgConfig::TK_BENCH_GEOMETRY_OPS_GEOS)
