# Tile metadata is read through the render engine beside the test program.
add_dependencies(test_app_features_panels mivo_render)
