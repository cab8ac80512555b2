# The raster workers run against a stand-in libmivo (tests/app/core/mivo/double), placed as
# libmivo.so in a folder the binding's search is pointed at.
foreach(variant full)
  add_dependencies(test_app_features_raster mivo_double_${variant})
endforeach()
target_compile_definitions(test_app_features_raster PRIVATE
  MIVO_DOUBLE_DIR="${CMAKE_BINARY_DIR}/test_doubles/mivo")
