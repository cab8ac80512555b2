# Stand-ins for libmivo, one small source built in variants, for the binding's contract tests.
# They live in their own folder (not beside the executables) under names that the library
# search never picks up; tests copy them where a search should find them.
set(MIVO_DOUBLE_DIR ${CMAKE_BINARY_DIR}/test_doubles/mivo)
foreach(variant full no_optional no_npoints empty_text)
  add_library(mivo_double_${variant} SHARED
    ${CMAKE_CURRENT_LIST_DIR}/double/mivo_double.cpp)
  target_include_directories(mivo_double_${variant} PRIVATE
    ${CMAKE_SOURCE_DIR}/engines/mivo/include)
  set_target_properties(mivo_double_${variant} PROPERTIES
    LIBRARY_OUTPUT_DIRECTORY ${MIVO_DOUBLE_DIR}
    CXX_VISIBILITY_PRESET hidden)
  add_dependencies(test_app_core_mivo mivo_double_${variant})
endforeach()
target_compile_definitions(mivo_double_no_optional PRIVATE MIVO_DOUBLE_NO_OPTIONAL)
target_compile_definitions(mivo_double_no_npoints PRIVATE MIVO_DOUBLE_NO_NPOINTS)
target_compile_definitions(mivo_double_empty_text PRIVATE MIVO_DOUBLE_EMPTY_TEXT)
target_compile_definitions(test_app_core_mivo PRIVATE
  MIVO_DOUBLE_DIR="${MIVO_DOUBLE_DIR}")
