# The render engine's benchmarks call its C functions directly.
target_link_libraries(render_engine_bench PRIVATE mivo_render)
# The MBTiles benchmark writes its crafted files with SQLite.
find_package(SQLite3 REQUIRED)
target_link_libraries(mbtiles_bench PRIVATE mivo_render SQLite::SQLite3)
# The terrain benchmark drives the terrain engine's C functions with the App's tile choice.
target_link_libraries(terrain_bench PRIVATE mivo_render)
