// Vector loading into the compact record.
#include <cstdlib>

#include "engine.h"
#include "mivo.h"

char* mivo_load_shapefile_json(const char*, int32_t) { return nullptr; }

MivoCompactVectorC* mivo_load_vector_compact_ex(const char*, int32_t, int32_t, uint64_t, uint64_t,
                                                uint64_t) {
  return nullptr;
}

void mivo_compact_vector_free(MivoCompactVectorC* record) {
  if (!record) return;
  std::free(record->xy);
  std::free(record->ring_counts);
  std::free(record->ring_holes);
  std::free(record->feature_ring_offsets);
  std::free(record->attrs_json);
  std::free(record->src_fid);
  std::free(record->crs_name);
  std::free(record);
}
