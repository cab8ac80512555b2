# Test RSA key pairs are made with OpenSSL (tests/support/test_rsa_key).
find_package(OpenSSL 3 REQUIRED COMPONENTS Crypto)
target_link_libraries(terrakit_test_support PUBLIC OpenSSL::Crypto)
# MBTiles fixtures are adjusted with plain SQL (tests/support/mbtiles_fixtures).
find_package(SQLite3 REQUIRED)
target_link_libraries(terrakit_test_support PUBLIC SQLite::SQLite3)
# Area checks ask PROJ's geodesic routines directly (tests/support/area_oracle.h).
pkg_check_modules(TK_TEST_PROJ REQUIRED IMPORTED_TARGET proj)
target_link_libraries(terrakit_test_support PUBLIC PkgConfig::TK_TEST_PROJ)
