// The FlatGeobuf direct reader: any bytes either give features whose arrays agree with each
// other, or are left to GDAL (FgbNotDirect); nothing is read outside the input. The input is
// taken as a whole file, and, where it is none, as one feature of a layer with a column of
// every type.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "compact_batch.h"
#include "fgb_reader.h"

namespace {

void check(const mivo::Batch& b, size_t features) {
  uint64_t vertices = 0;
  for (uint32_t c : b.ringCounts) vertices += c;
  uint64_t rings = 0;
  for (uint32_t r : b.featureRings) rings += r;
  if (b.featureCount() != features || b.fids.size() != features ||
      b.ringCounts.size() != b.ringRoles.size() || rings != b.ringCounts.size() ||
      vertices * 2 != b.xy.size())
    std::abort();
}

void decode(const mivo::FgbChunk& chunk, const mivo::FgbLayout& layout) {
  const std::vector<std::string> keys(layout.columnTypes.size(), "\"k\":");
  mivo::Batch b;
  try {
    mivo::decodeFgbChunk(b, chunk, layout, keys, true, true);
  } catch (const mivo::FgbNotDirect&) {
    return;
  }
  check(b, chunk.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  try {
    if (const auto layout = mivo::fgbLayoutOf(data, size, size)) {
      // The features after the header, as the file reader splits them.
      mivo::FgbChunk chunk;
      chunk.data.reset(new uint8_t[size]);
      std::memcpy(chunk.data.get(), data, size);
      uint64_t at = layout->firstFeature;
      while (size - at >= 4 && chunk.size() < 4096) {
        uint32_t n;
        std::memcpy(&n, data + at, 4);
        if (n < 8 || size - at - 4 < n) break;
        chunk.begins.push_back(size_t(at + 4));
        chunk.ends.push_back(size_t(at + 4 + n));
        at += 4 + uint64_t(n);
      }
      decode(chunk, *layout);
      return 0;
    }
    mivo::FgbLayout every;
    for (uint8_t t = mivo::kFgbByte; t <= mivo::kFgbBinary; ++t)
      if (t != mivo::kFgbDateTime) every.columnTypes.push_back(t);
    mivo::FgbChunk one;
    one.data.reset(new uint8_t[size + 1]);
    if (size) std::memcpy(one.data.get(), data, size);
    one.begins.push_back(0);
    one.ends.push_back(size);
    decode(one, every);
  } catch (const std::bad_alloc&) {
  }
  return 0;
}
