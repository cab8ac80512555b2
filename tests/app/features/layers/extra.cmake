# The CRS catalogue is checked against PROJ's own database, read directly with SQLite.
pkg_check_modules(TK_TEST_SQLITE3 REQUIRED IMPORTED_TARGET sqlite3)
target_link_libraries(test_app_features_layers PRIVATE PkgConfig::TK_TEST_SQLITE3)
# A real export, ended part-way through its swap by the engine tests' kill helper, leaves the
# folder that start-up recovery has to put right.
add_dependencies(test_app_features_layers_recent export_kill_child)
target_compile_definitions(test_app_features_layers_recent PRIVATE
  MIVO_EXPORT_KILL_CHILD="$<TARGET_FILE:export_kill_child>")
