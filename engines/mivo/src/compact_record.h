#pragma once
// The compact vector record as the engine allocates it, for every function that hands one out:
// mivo_compact_vector_free releases any of them.
#include <type_traits>

#include "large_buffer.h"
#include "mivo.h"

namespace mivo {

// The public layout first, then how its large arrays are released (nothing past the public
// part is read by callers). Allocate with calloc; arrays left with a default BufferRelease are
// released with free.
struct OwnedRecord {
  MivoCompactVectorC pub;
  BufferRelease xy, ringCounts, ringHoles, featureRingOffsets, srcFid, attrsJson;
};
static_assert(std::is_standard_layout_v<OwnedRecord>);

struct RecordDeleter {
  void operator()(OwnedRecord* r) const { mivo_compact_vector_free(&r->pub); }
};

}  // namespace mivo
