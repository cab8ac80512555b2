# Fuzz targets of the engine's own parsers, and of the App's readers of outside text (the
# services' MessagePack answers, TileJSON, bounded JSON, field expressions). Each target is a
# LLVMFuzzerTestOneInput function.
# In the normal build it gets a plain driver main that replays the files it is given, and ctest
# replays the committed corpus of each target on every run. With TERRAKIT_FUZZ=ON (clang only;
# scripts/fuzz.sh configures it) the targets are libFuzzer programs with AddressSanitizer and
# UndefinedBehaviorSanitizer, linked with the engine's sources (or the App's few sources each
# App target reads through) built the same way.
option(TERRAKIT_FUZZ "Build the engine fuzz targets as libFuzzer programs" OFF)

set(TK_FUZZ_DIR ${CMAKE_CURRENT_LIST_DIR})
set(TK_FUZZ_SOURCES wkb_reader_fuzz.cpp feature_collections_fuzz.cpp geometry_text_fuzz.cpp
                    fgb_features_fuzz.cpp)
list(TRANSFORM TK_FUZZ_SOURCES REPLACE "_fuzz\\.cpp$" "" OUTPUT_VARIABLE TK_FUZZ_TARGETS)
pkg_check_modules(TK_FUZZ_DEPS REQUIRED IMPORTED_TARGET gdal geos proj spatialite sqlite3)

if(TERRAKIT_FUZZ)
  get_property(TK_FUZZ_ENGINE_SOURCES GLOBAL PROPERTY MIVO_ENGINE_SOURCES)
  list(FILTER TK_FUZZ_ENGINE_SOURCES INCLUDE REGEX "/src/[^/]*\\.cpp$")
  # Spatial SQL has fuzz targets of its own (tests/engines/mivo/sql); none of these reach it.
  list(FILTER TK_FUZZ_ENGINE_SOURCES EXCLUDE REGEX "/sql[^/]*\\.cpp$")
  add_library(mivo_fuzz_engine STATIC ${TK_FUZZ_ENGINE_SOURCES})
  target_include_directories(mivo_fuzz_engine PUBLIC ${CMAKE_SOURCE_DIR}/engines/mivo/include
                                                     ${CMAKE_SOURCE_DIR}/engines/mivo/src)
  target_link_libraries(mivo_fuzz_engine PUBLIC PkgConfig::TK_FUZZ_DEPS
                                                nlohmann_json::nlohmann_json)
  target_compile_options(mivo_fuzz_engine PRIVATE -fsanitize=fuzzer-no-link,address,undefined)
endif()

foreach(t IN LISTS TK_FUZZ_TARGETS)
  set(name fuzz_${t})
  if(TERRAKIT_FUZZ)
    add_executable(${name} ${TK_FUZZ_DIR}/${t}_fuzz.cpp)
    target_compile_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
    target_link_libraries(${name} PRIVATE mivo_fuzz_engine)
  else()
    add_executable(${name} ${TK_FUZZ_DIR}/${t}_fuzz.cpp ${TK_FUZZ_DIR}/replay_main.cpp)
    target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/engines/mivo/src)
    target_link_libraries(${name} PRIVATE mivo PkgConfig::TK_FUZZ_DEPS)
    add_test(NAME fuzz_corpus.${t} COMMAND ${name} ${TK_FUZZ_DIR}/corpus/${t})
    set_tests_properties(fuzz_corpus.${t} PROPERTIES TIMEOUT 300)
  endif()
endforeach()

# The WKB and FlatGeobuf readers are internal to the engine; their targets compile the readers.
if(NOT TERRAKIT_FUZZ)
  target_sources(fuzz_wkb_reader PRIVATE ${CMAKE_SOURCE_DIR}/engines/mivo/src/compact_batch.cpp
                                         ${CMAKE_SOURCE_DIR}/engines/mivo/src/ring_areas.cpp)
  target_sources(fuzz_fgb_features PRIVATE ${CMAKE_SOURCE_DIR}/engines/mivo/src/fgb_reader.cpp
                                           ${CMAKE_SOURCE_DIR}/engines/mivo/src/compact_batch.cpp
                                           ${CMAKE_SOURCE_DIR}/engines/mivo/src/ring_areas.cpp
                                           ${CMAKE_SOURCE_DIR}/engines/mivo/src/arrow_values.cpp)
endif()

# The App's readers: in the normal build linked with the App library; with TERRAKIT_FUZZ=ON
# with their own sources only (Qt Core and the JSON library uninstrumented).
set(TK_APP_FUZZ_SOURCES mivo_codec_fuzz.cpp bounded_json_fuzz.cpp tilejson_fuzz.cpp
                        field_expression_fuzz.cpp)
list(TRANSFORM TK_APP_FUZZ_SOURCES REPLACE "_fuzz\\.cpp$" "" OUTPUT_VARIABLE TK_APP_FUZZ_TARGETS)
if(TERRAKIT_FUZZ)
  add_library(app_fuzz_readers STATIC
    ${CMAKE_SOURCE_DIR}/app/core/bounded_json.cpp
    ${CMAKE_SOURCE_DIR}/app/core/error.cpp
    ${CMAKE_SOURCE_DIR}/app/core/json.cpp
    ${CMAKE_SOURCE_DIR}/app/core/msg_api/mivo_codec.cpp
    ${CMAKE_SOURCE_DIR}/app/features/attributes/field_expression.cpp
    ${CMAKE_SOURCE_DIR}/app/features/attributes/number_text.cpp
    ${CMAKE_SOURCE_DIR}/app/features/terrain/terrain_rgb_tile_json.cpp)
  target_include_directories(app_fuzz_readers PUBLIC ${CMAKE_SOURCE_DIR}/app)
  target_link_libraries(app_fuzz_readers PUBLIC Qt6::Core nlohmann_json::nlohmann_json)
  target_compile_options(app_fuzz_readers PRIVATE -fsanitize=fuzzer-no-link,address,undefined)
endif()
foreach(t IN LISTS TK_APP_FUZZ_TARGETS)
  set(name fuzz_${t})
  if(TERRAKIT_FUZZ)
    add_executable(${name} ${TK_FUZZ_DIR}/${t}_fuzz.cpp)
    target_compile_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
    target_link_libraries(${name} PRIVATE app_fuzz_readers)
  else()
    add_executable(${name} ${TK_FUZZ_DIR}/${t}_fuzz.cpp ${TK_FUZZ_DIR}/replay_main.cpp)
    target_link_libraries(${name} PRIVATE App)
    add_test(NAME fuzz_corpus.${t} COMMAND ${name} ${TK_FUZZ_DIR}/corpus/${t})
    set_tests_properties(fuzz_corpus.${t} PROPERTIES TIMEOUT 300)
  endif()
endforeach()
