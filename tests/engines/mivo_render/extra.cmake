# Engine tests call the C functions directly, so they link the engine. EGL and GLES tell the
# tests what renderer the machine has; SQLite reads the MBTiles files behind the reader's back.
target_link_libraries(test_engines_mivo_render PRIVATE mivo_render)
pkg_check_modules(MIVOR_TEST_DEPS REQUIRED IMPORTED_TARGET egl glesv2 sqlite3)
target_link_libraries(test_engines_mivo_render PRIVATE PkgConfig::MIVOR_TEST_DEPS)
