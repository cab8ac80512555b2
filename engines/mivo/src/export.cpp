// Writing feature collections to files with the fixed export drivers.
#include "engine.h"
#include "mivo.h"

int32_t mivo_export_vector_str(const char*, const char*, const char*, const char*) {
  return mivo::kNotAvailable;
}
