# The engine's input and export hardening, driven through its C functions; GDAL writes the
# fixtures the engine then reads.
pkg_check_modules(MIVO_INPUTS_TEST_DEPS REQUIRED IMPORTED_TARGET gdal)
target_link_libraries(test_engines_mivo_inputs PRIVATE mivo PkgConfig::MIVO_INPUTS_TEST_DEPS)
# The FlatGeobuf direct reader is internal to the engine; the test compiles it with what it uses.
target_sources(test_engines_mivo_inputs PRIVATE
  ${PROJECT_SOURCE_DIR}/engines/mivo/src/fgb_reader.cpp
  ${PROJECT_SOURCE_DIR}/engines/mivo/src/compact_batch.cpp
  ${PROJECT_SOURCE_DIR}/engines/mivo/src/ring_areas.cpp
  ${PROJECT_SOURCE_DIR}/engines/mivo/src/arrow_values.cpp)
target_include_directories(test_engines_mivo_inputs PRIVATE ${PROJECT_SOURCE_DIR}/engines/mivo/src)
