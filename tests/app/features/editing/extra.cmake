# The area totals are checked against the stand-in libmivo (tests/app/core/mivo/double), which
# counts the engine calls and fails the one it is told to.
add_dependencies(test_app_features_editing mivo_double_full)
target_compile_definitions(test_app_features_editing PRIVATE
  MIVO_DOUBLE_DIR="${CMAKE_BINARY_DIR}/test_doubles/mivo")
