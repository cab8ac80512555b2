# The render engine's benchmarks call its C functions directly.
target_link_libraries(render_engine_bench PRIVATE mivo_render)
