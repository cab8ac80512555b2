# Spatial SQL: the tests run the built libmivo through the binding and replay the committed
# hostile-query corpus from the source tree.
add_dependencies(test_engines_mivo_sql mivo)
target_compile_definitions(test_engines_mivo_sql PRIVATE
  MIVO_SQL_CORPUS="${CMAKE_CURRENT_LIST_DIR}/corpus")

# The reply formatter on arbitrary bytes: a plain replay driver that ctest runs over the corpus,
# and a libFuzzer target when the compiler is clang (scripts/fuzz-sql-reply.sh builds it with
# clang++ beside a GCC build).
set(MIVO_SQL_REPLY_FUZZ_SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz/sql_reply_fuzz.cpp
  ${PROJECT_SOURCE_DIR}/engines/mivo/src/sql_reply.cpp)
add_executable(sql_reply_replay ${MIVO_SQL_REPLY_FUZZ_SOURCES}
  ${CMAKE_CURRENT_LIST_DIR}/fuzz/replay_main.cpp)
target_include_directories(sql_reply_replay PRIVATE ${PROJECT_SOURCE_DIR}/engines/mivo/src)
target_link_libraries(sql_reply_replay PRIVATE nlohmann_json::nlohmann_json)
add_test(NAME engines_mivo_sql_reply_replay COMMAND sql_reply_replay
  ${CMAKE_CURRENT_LIST_DIR}/corpus/blobs ${CMAKE_CURRENT_LIST_DIR}/corpus/queries)
if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  add_executable(sql_reply_fuzz ${MIVO_SQL_REPLY_FUZZ_SOURCES})
  target_include_directories(sql_reply_fuzz PRIVATE ${PROJECT_SOURCE_DIR}/engines/mivo/src)
  target_link_libraries(sql_reply_fuzz PRIVATE nlohmann_json::nlohmann_json)
  target_compile_options(sql_reply_fuzz PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_options(sql_reply_fuzz PRIVATE -fsanitize=fuzzer,address,undefined)
endif()

# The hostile-query corpus against the engine's C functions alone, so that a sanitizer build of
# the engine can replay it (scripts/asan-sql-corpus.sh).
add_executable(sql_corpus_replay ${CMAKE_CURRENT_LIST_DIR}/fuzz/sql_corpus_replay.cpp)
target_link_libraries(sql_corpus_replay PRIVATE mivo nlohmann_json::nlohmann_json)
add_test(NAME engines_mivo_sql_corpus_replay COMMAND sql_corpus_replay
  ${CMAKE_CURRENT_LIST_DIR}/corpus/queries)

# The index test reads the engine's database through a second read-only connection to run
# SQLite's own R*Tree check, which the bounded query refuses.
pkg_check_modules(TK_TEST_SQLITE REQUIRED IMPORTED_TARGET sqlite3)
target_link_libraries(test_engines_mivo_sql PRIVATE PkgConfig::TK_TEST_SQLITE)

# A process of the engine that opens its database and ends, for the sweep of the private
# folders that killed runs left in TMPDIR.
add_executable(sql_open_child ${CMAKE_CURRENT_LIST_DIR}/sql_open_child.c)
target_link_libraries(sql_open_child PRIVATE mivo)
add_dependencies(test_engines_mivo_sql sql_open_child)
target_compile_definitions(test_engines_mivo_sql PRIVATE
  MIVO_SQL_OPEN_CHILD="$<TARGET_FILE:sql_open_child>")
