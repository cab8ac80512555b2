# The feed tests record what reaches the engine through the stand-ins of libmivo_render built
# for the engine binding's tests (tests/app/core/engine/extra.cmake).
set(MIVOR_FAKE_DIR ${CMAKE_BINARY_DIR}/test_doubles/mivor)
foreach(variant IN ITEMS full no_symbols whole_engine_plain)
  add_dependencies(test_app_features_render mivor_fake_${variant})
endforeach()
target_compile_definitions(test_app_features_render PRIVATE MIVOR_FAKE_DIR="${MIVOR_FAKE_DIR}")
# The smoke test draws with our own library beside the test program.
add_dependencies(test_app_features_render mivo_render)
