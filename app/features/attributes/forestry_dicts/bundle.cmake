# The forestry dictionaries' bundle: the JSON sources of this folder packed at build time by a
# host tool (UTF-8 JSON, gzip, XOR, Base64) into one generated source the App carries; the store
# decodes it with the same codec.
find_package(ZLIB REQUIRED GLOBAL)

add_executable(forestry_dict_pack ${CMAKE_CURRENT_SOURCE_DIR}/tools/forestry_dict_pack.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/features/attributes/forestry_dict_codec.cpp)
target_include_directories(forestry_dict_pack PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(forestry_dict_pack PRIVATE Qt6::Core nlohmann_json::nlohmann_json
  ZLIB::ZLIB)

set(FORESTRY_DICT_KEYS land-type forest-category forest-type origin tree-species slope
  slope-position aspect terrain ownership traffic protection-level quality-level disaster
  soil-type site-type-yunnan community-structure forest-layer natural-regeneration naturalness
  tree-health timber-quality sovereignty public-forest-protection project-category project-type
  survey-method region-yunnan)
set(FORESTRY_DICT_SOURCES ${CMAKE_CURRENT_LIST_DIR}/field-mapping.json)
foreach(key IN LISTS FORESTRY_DICT_KEYS)
  list(APPEND FORESTRY_DICT_SOURCES ${CMAKE_CURRENT_LIST_DIR}/dict-${key}.json)
endforeach()

set(FORESTRY_DICT_BUNDLE ${CMAKE_CURRENT_BINARY_DIR}/generated/forestry_dict_bundle.cpp)
add_custom_command(OUTPUT ${FORESTRY_DICT_BUNDLE}
  COMMAND forestry_dict_pack ${FORESTRY_DICT_BUNDLE} ${FORESTRY_DICT_SOURCES}
  DEPENDS forestry_dict_pack ${FORESTRY_DICT_SOURCES}
  COMMENT "Packing the forestry dictionaries"
  VERBATIM)
add_library(app_forestry_dict_bundle OBJECT ${FORESTRY_DICT_BUNDLE})
target_link_libraries(app_forestry_dict_bundle PUBLIC app_features_attributes)
target_link_libraries(app_features_attributes PUBLIC ZLIB::ZLIB)
list(APPEND ROOM_TARGETS app_forestry_dict_bundle)
