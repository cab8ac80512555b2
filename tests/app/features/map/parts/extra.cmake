# Label texts are read from source files through the engine library beside the test program.
add_dependencies(test_app_features_map_parts mivo)
