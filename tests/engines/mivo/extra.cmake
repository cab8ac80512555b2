# Engine tests call the C functions directly, so they link the engine.
target_link_libraries(test_engines_mivo PRIVATE mivo)
