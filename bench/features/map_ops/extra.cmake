# The SQL benchmark writes its SpatiaLite file with GDAL and queries it with SQLite and SpatiaLite
# beside the engine, as the peer of the layer's queries.
pkg_check_modules(TK_BENCH_MAP_OPS_PEER REQUIRED IMPORTED_TARGET gdal sqlite3 spatialite)
target_link_libraries(layer_sql_bench PRIVATE PkgConfig::TK_BENCH_MAP_OPS_PEER)
add_dependencies(layer_sql_bench mivo)
