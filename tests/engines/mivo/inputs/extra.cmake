# The engine's input and export hardening, driven through its C functions; GDAL writes the
# fixtures the engine then reads.
pkg_check_modules(MIVO_INPUTS_TEST_DEPS REQUIRED IMPORTED_TARGET gdal)
target_link_libraries(test_engines_mivo_inputs PRIVATE mivo PkgConfig::MIVO_INPUTS_TEST_DEPS)
# The FlatGeobuf direct reader and the export sweep are internal to the engine; the test compiles
# them with what they use (the sweep's own counters bound its cost).
target_sources(test_engines_mivo_inputs PRIVATE
  ${PROJECT_SOURCE_DIR}/engines/mivo/src/export_sweep.cpp
  ${PROJECT_SOURCE_DIR}/engines/mivo/src/dir_entries.cpp
  ${PROJECT_SOURCE_DIR}/engines/mivo/src/fgb_reader.cpp
  ${PROJECT_SOURCE_DIR}/engines/mivo/src/compact_batch.cpp
  ${PROJECT_SOURCE_DIR}/engines/mivo/src/ring_areas.cpp
  ${PROJECT_SOURCE_DIR}/engines/mivo/src/arrow_values.cpp)
target_include_directories(test_engines_mivo_inputs PRIVATE ${PROJECT_SOURCE_DIR}/engines/mivo/src)

# One export in a process of its own that ends at a chosen rename, unlink, rmdir or fsync (the
# program's own definitions of those calls stand in for the C library's, hence the exports).
add_executable(export_kill_child ${CMAKE_CURRENT_LIST_DIR}/export_kill_child.c)
target_link_libraries(export_kill_child PRIVATE mivo ${CMAKE_DL_LIBS})
set_target_properties(export_kill_child PROPERTIES ENABLE_EXPORTS ON)
add_dependencies(test_engines_mivo_inputs export_kill_child)
target_compile_definitions(test_engines_mivo_inputs PRIVATE
  MIVO_EXPORT_KILL_CHILD="$<TARGET_FILE:export_kill_child>")
