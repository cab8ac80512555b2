# The topology checks and repairs, called as the engine's C functions; PROJ's geodesic
# routines give the expected areas.
pkg_check_modules(MIVO_TOPOLOGY_TEST_DEPS REQUIRED IMPORTED_TARGET proj)
target_link_libraries(test_engines_mivo_topology PRIVATE mivo PkgConfig::MIVO_TOPOLOGY_TEST_DEPS)
