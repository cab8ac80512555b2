// Per-feature planar and ellipsoidal areas over flat polygon arrays of longitude/latitude.
#include <cpl_error.h>
#include <ogr_spatialref.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

#include "engine.h"
#include "mivo.h"
#include "ring_areas.h"
#include "source_open.h"

namespace mivo {

namespace {

struct FlatPolygons {
  const double* xy;
  const uint32_t* ringCounts;
  const uint32_t* featureRingOffsets;
  uint32_t featureCount;
  uint32_t ringCount;
  std::vector<uint64_t> ringStart;  // ring count + 1
};

// The engine gets no array lengths, so the offsets must describe a consistent layout.
bool checkLayout(FlatPolygons& p) {
  if (!p.ringCounts || !p.featureRingOffsets || p.featureCount == 0) return false;
  if (p.featureRingOffsets[0] != 0 || p.featureRingOffsets[p.featureCount] > p.ringCount)
    return false;
  for (uint32_t f = 0; f < p.featureCount; ++f) {
    if (p.featureRingOffsets[f + 1] < p.featureRingOffsets[f]) return false;
  }
  p.ringStart.resize(size_t(p.ringCount) + 1);
  p.ringStart[0] = 0;
  for (uint32_t r = 0; r < p.ringCount; ++r) p.ringStart[r + 1] = p.ringStart[r] + p.ringCounts[r];
  return p.ringStart.back() == 0 || p.xy != nullptr;
}

// Runs body(firstFeature, endFeature) over slices of the features on a few threads when the
// input is large; the body may throw, which fails the whole call.
template <typename Body>
void forFeatureSlices(const FlatPolygons& p, Body&& body) {
  const uint64_t vertices = p.ringStart.back();
  const unsigned hw = std::max(1u, std::thread::hardware_concurrency());
  const unsigned threads = vertices < 200000 ? 1 : std::min(hw, 8u);
  if (threads <= 1) {
    body(0u, p.featureCount);
    return;
  }
  std::vector<std::thread> pool;
  std::vector<std::exception_ptr> errors(threads);
  for (unsigned t = 0; t < threads; ++t) {
    const uint32_t begin = uint32_t(uint64_t(p.featureCount) * t / threads);
    const uint32_t end = uint32_t(uint64_t(p.featureCount) * (t + 1) / threads);
    pool.emplace_back([&, t, begin, end] {
      try {
        body(begin, end);
      } catch (...) {
        errors[t] = std::current_exception();
      }
    });
  }
  for (auto& th : pool) th.join();
  for (auto& e : errors) {
    if (e) std::rethrow_exception(e);
  }
}

// Area of each feature in [begin, end) from unsigned ring areas. `xy` holds the vertices of
// those features, vertex `firstVertex` of the input at its start.
template <typename RingArea>
void featureAreas(const FlatPolygons& p, const double* xy, uint64_t firstVertex, uint32_t begin,
                  uint32_t end, RingArea&& ringArea, double* out) {
  std::vector<const double*> rings;
  std::vector<uint32_t> counts;
  std::vector<double> areas;
  std::vector<std::vector<double>> scratch;  // rings with non-finite vertices, without them
  for (uint32_t f = begin; f < end; ++f) {
    rings.clear();
    counts.clear();
    areas.clear();
    const uint32_t r0 = p.featureRingOffsets[f];
    if (scratch.size() < p.featureRingOffsets[f + 1] - r0)
      scratch.resize(p.featureRingOffsets[f + 1] - r0);
    for (uint32_t r = r0; r < p.featureRingOffsets[f + 1]; ++r) {
      size_t count = p.ringCounts[r];
      const double* ring =
          finiteVertices(xy + 2 * (p.ringStart[r] - firstVertex), count, scratch[r - r0]);
      rings.push_back(ring);
      counts.push_back(uint32_t(count));
      areas.push_back(ringArea(ring, uint32_t(count)));
    }
    out[f] = rings.empty()
                 ? 0.0
                 : featureAreaByNesting(rings.data(), counts.data(), areas.data(), rings.size());
  }
}

int32_t planarAreas(FlatPolygons p, int32_t epsg, double* out) {
  if (!out || epsg <= 0 || !checkLayout(p)) return 0;
  ensureGdal();
  QuietErrors quiet;
  OGRSpatialReference wgs84;
  OGRSpatialReference target;
  if (wgs84.importFromEPSG(4326) != OGRERR_NONE || target.importFromEPSG(epsg) != OGRERR_NONE)
    return 0;
  // Planar areas in a geographic CRS would be square degrees.
  if (!target.IsProjected()) return 0;
  wgs84.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
  target.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
  const double unit = target.GetLinearUnits(nullptr);
  const double unit2 = std::isfinite(unit) && unit > 0 ? unit * unit : 1.0;

  forFeatureSlices(p, [&](uint32_t begin, uint32_t end) {
    if (begin >= end) return;
    QuietErrors quiet;  // per thread: a failed transformation is a NaN area, not console noise
    std::unique_ptr<OGRSpatialReference> src(wgs84.Clone());
    std::unique_ptr<OGRSpatialReference> dst(target.Clone());
    std::unique_ptr<OGRCoordinateTransformation> ct(
        OGRCreateCoordinateTransformation(src.get(), dst.get()));
    if (!ct) throw std::runtime_error("no transformation");
    const uint64_t v0 = p.ringStart[p.featureRingOffsets[begin]];
    const uint64_t v1 = p.ringStart[p.featureRingOffsets[end]];
    const size_t n = size_t(v1 - v0);
    std::vector<double> xs(n);
    std::vector<double> ys(n);
    for (size_t i = 0; i < n; ++i) {
      xs[i] = p.xy[2 * (v0 + i)];
      ys[i] = p.xy[2 * (v0 + i) + 1];
    }
    std::vector<int> ok(n, 0);
    constexpr size_t kChunk = 1 << 20;
    for (size_t s = 0; s < n; s += kChunk) {
      const size_t m = std::min(kChunk, n - s);
      ct->Transform(int(m), xs.data() + s, ys.data() + s, nullptr, nullptr, ok.data() + s);
    }
    std::vector<double> projected(2 * n);
    for (size_t i = 0; i < n; ++i) {
      projected[2 * i] = ok[i] ? xs[i] : std::nan("");
      projected[2 * i + 1] = ok[i] ? ys[i] : std::nan("");
    }
    featureAreas(
        p, projected.data(), v0, begin, end,
        [&](const double* ring, uint32_t count) {
          return std::abs(planarRingSignedArea(ring, count)) * unit2;
        },
        out);
  });
  return 1;
}

int32_t geodesicAreas(FlatPolygons p, double* out) {
  if (!out || !checkLayout(p)) return 0;
  // The loader's ellipsoidal totals come from the same ring area, so a layer's total and the
  // sum of its features' areas agree to the last digits; it matches PROJ's geodesic polygon
  // area at a fraction of its cost, which lets callers measure a selection as it changes.
  static const EllipsoidArea ellipsoid;
  forFeatureSlices(p, [&](uint32_t begin, uint32_t end) {
    featureAreas(
        p, p.xy, 0, begin, end,
        [](const double* ring, uint32_t count) {
          return std::abs(ellipsoid.ringSigned(ring, count));
        },
        out);
  });
  return 1;
}

}  // namespace

}  // namespace mivo

// Both report failure with 0 and write one area per feature on success.
int32_t mivo_feature_planar_areas_f64_v1(const double* xy, const uint32_t* ring_counts,
                                         const uint32_t* feature_ring_offsets,
                                         uint32_t feature_count, uint32_t ring_count, int32_t epsg,
                                         double* out) {
  return mivo::guarded<int32_t>(0, [&] {
    return mivo::planarAreas({xy, ring_counts, feature_ring_offsets, feature_count, ring_count, {}},
                             epsg, out);
  });
}

int32_t mivo_feature_geodesic_areas_f64_v1(const double* xy, const uint32_t* ring_counts,
                                           const uint32_t* feature_ring_offsets,
                                           uint32_t feature_count, uint32_t ring_count,
                                           double* out) {
  return mivo::guarded<int32_t>(0, [&] {
    return mivo::geodesicAreas(
        {xy, ring_counts, feature_ring_offsets, feature_count, ring_count, {}}, out);
  });
}
