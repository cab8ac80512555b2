# Stand-ins for libmivo_render: one C source (tests/support/mivor_fake.c) built in variants, each
# as libmivo_render.so in a folder of its own, for the bindings' contract tests. The smoke test
# drives the real library beside the test program.
set(MIVOR_FAKE_DIR ${CMAKE_BINARY_DIR}/test_doubles/mivor)
set(MIVOR_FAKE_VARIANTS full no_capabilities capabilities_zero no_layer_order no_styled_lines
  no_symbols no_feed_pending empty_buffer null_create whole_engine_plain no_render)
foreach(variant IN LISTS MIVOR_FAKE_VARIANTS)
  add_library(mivor_fake_${variant} SHARED ${CMAKE_SOURCE_DIR}/tests/support/mivor_fake.c)
  set_target_properties(mivor_fake_${variant} PROPERTIES
    OUTPUT_NAME mivo_render
    NO_SONAME ON
    LIBRARY_OUTPUT_DIRECTORY ${MIVOR_FAKE_DIR}/${variant}
    C_VISIBILITY_PRESET hidden)
  string(TOUPPER ${variant} upper)
  target_compile_definitions(mivor_fake_${variant} PRIVATE MIVOR_FAKE_${upper})
  add_dependencies(test_app_core_engine mivor_fake_${variant})
endforeach()
target_compile_definitions(test_app_core_engine PRIVATE MIVOR_FAKE_DIR="${MIVOR_FAKE_DIR}")
add_dependencies(test_app_core_engine mivo_render)
