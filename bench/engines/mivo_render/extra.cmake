# The render engine's benchmarks call its C functions directly.
target_link_libraries(render_engine_bench PRIVATE mivo_render)
# The MBTiles benchmark writes its crafted files with SQLite.
find_package(SQLite3 REQUIRED)
target_link_libraries(mbtiles_bench PRIVATE mivo_render SQLite::SQLite3)
