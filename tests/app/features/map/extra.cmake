# The render part's feed is checked against a stand-in of libmivo_render
# (tests/app/core/engine/extra.cmake).
add_dependencies(test_app_features_map mivor_fake_full mivor_fake_no_render)
target_compile_definitions(test_app_features_map PRIVATE
  MIVOR_FAKE_DIR="${CMAKE_BINARY_DIR}/test_doubles/mivor")
