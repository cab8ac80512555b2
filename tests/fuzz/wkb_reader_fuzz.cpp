// The compact load's WKB reader: any bytes give a feature (possibly without rings, then
// counted as unreadable when they were not a geometry) and arrays that agree with each other.
#include <cstdint>
#include <cstdlib>
#include <new>

#include "compact_batch.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  mivo::Batch batch;
  try {
    mivo::appendWkbFeature(batch, data, size, /*planar=*/true);
  } catch (const std::bad_alloc&) {
    return 0;
  }
  mivo::finishBatch(batch, /*ellipsoidalArea=*/true);
  uint64_t vertices = 0;
  for (uint32_t c : batch.ringCounts) vertices += c;
  if (batch.featureCount() != 1 || batch.ringCounts.size() != batch.ringRoles.size() ||
      batch.featureRings[0] != batch.ringCounts.size() || vertices * 2 != batch.xy.size())
    std::abort();
  if (batch.unreadable > 1 || (batch.unreadable == 1 && !batch.ringCounts.empty())) std::abort();
  return 0;
}
