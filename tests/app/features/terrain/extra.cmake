# The terrain view runs against the recording stand-ins of libmivo_render that the engine binding
# tests build (tests/app/core/engine/extra.cmake).
foreach(variant full null_create capabilities_zero)
  add_dependencies(test_app_features_terrain mivor_fake_${variant})
endforeach()
target_compile_definitions(test_app_features_terrain PRIVATE
  MIVOR_FAKE_DIR="${CMAKE_BINARY_DIR}/test_doubles/mivor")
