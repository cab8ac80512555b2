# The assistant's file-tool benchmark writes its GeoPackage with GDAL and loads the engine beside it.
pkg_check_modules(TK_BENCH_AGENT_TOOLS_GDAL REQUIRED IMPORTED_TARGET gdal)
target_link_libraries(agent_sql_topology_bench PRIVATE PkgConfig::TK_BENCH_AGENT_TOOLS_GDAL)
add_dependencies(agent_sql_topology_bench mivo)
