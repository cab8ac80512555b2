# The start-up tests drive the real Qt platform services of the launcher.
target_link_libraries(test_app_main PRIVATE terrakit_platform_qt)
# The start-up test opens a shapefile written with GDAL by the opening tests' fixtures.
pkg_check_modules(TK_TEST_MAIN_GDAL REQUIRED IMPORTED_TARGET gdal)
target_sources(test_app_main PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/../features/map/open/open_fixtures.cpp)
target_link_libraries(test_app_main PRIVATE PkgConfig::TK_TEST_MAIN_GDAL)
