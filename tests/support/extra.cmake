# Test RSA key pairs are made with OpenSSL (tests/support/test_rsa_key).
find_package(OpenSSL 3 REQUIRED COMPONENTS Crypto)
target_link_libraries(terrakit_test_support PUBLIC OpenSSL::Crypto)
# MBTiles fixtures are adjusted with plain SQL (tests/support/mbtiles_fixtures).
find_package(SQLite3 REQUIRED)
target_link_libraries(terrakit_test_support PUBLIC SQLite::SQLite3)
