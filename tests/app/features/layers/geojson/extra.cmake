# The reads run through the engine library beside the test program.
add_dependencies(test_app_features_layers_geojson mivo)
