# The CRS catalogue is checked against PROJ's own database, read directly with SQLite.
pkg_check_modules(TK_TEST_SQLITE3 REQUIRED IMPORTED_TARGET sqlite3)
target_link_libraries(test_app_features_layers PRIVATE PkgConfig::TK_TEST_SQLITE3)
