// Per-feature planar and ellipsoidal areas over flat polygon arrays of longitude/latitude.
#include <cpl_error.h>
#include <ogr_spatialref.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

#include "engine.h"
#include "mivo.h"
#include "progress.h"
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

// Runs body(item) for every item of [0, n) on up to 8 threads when the work weighs
// `weight` vertices or more, each thread taking the next item once it has done one, so that
// one heavy item does not leave the others' items waiting behind it on its thread. The body
// may throw, which fails the whole call.
template <typename Body>
void forEachItem(size_t n, uint64_t weight, Body&& body) {
  const unsigned hw = std::max(1u, std::thread::hardware_concurrency());
  const size_t threads = weight < 200000 ? 1 : std::min<size_t>({hw, 8u, n});
  std::atomic<size_t> next{0};
  std::atomic<bool> failed{false};
  std::vector<std::exception_ptr> errors(std::max<size_t>(threads, 1));
  const auto work = [&](size_t t) {
    try {
      for (size_t i; !failed.load(std::memory_order_relaxed) && (i = next++) < n;) body(i);
    } catch (...) {
      errors[t] = std::current_exception();
      failed = true;
    }
  };
  if (threads <= 1) {
    work(0);
  } else {
    std::vector<std::thread> pool;
    for (size_t t = 1; t < threads; ++t) pool.emplace_back(work, t);
    work(0);
    for (auto& th : pool) th.join();
  }
  for (auto& e : errors)
    if (e) std::rethrow_exception(e);
}

// Shares of the work reported to this thread's caller (if any) as pieces of it end, from any
// of the work's threads; a report answered with 0 is left to the caller's cancel, the areas
// themselves being quick to finish.
class AreaProgress {
public:
  explicit AreaProgress(uint64_t total) : _report(progressReport()), _total(total) {
    if (!_report) return;
    _report->begin();
    _report->report(0);
  }
  void add(uint64_t weight) {
    if (!_report || _total == 0) return;
    const uint64_t done = _done.fetch_add(weight, std::memory_order_relaxed) + weight;
    _report->report(double(done) / double(_total));
  }

private:
  ProgressReport* _report;
  uint64_t _total;
  std::atomic<uint64_t> _done{0};
};

int32_t geodesicAreas(FlatPolygons p, double* out) {
  if (!out || !checkLayout(p)) return 0;
  // The loader's ellipsoidal totals come from the same ring area, so a layer's total and the
  // sum of its features' areas agree to the last digits; it matches PROJ's geodesic polygon
  // area at a fraction of its cost, which lets callers measure a selection as it changes.
  static const EllipsoidArea ellipsoid;
  const uint32_t rings = p.featureRingOffsets[p.featureCount];
  const uint64_t vertices = p.ringStart[rings];
  AreaProgress progress(vertices + 16 * uint64_t(rings));

  // First every ring's area, in pieces of about 64 Ki vertices at ring boundaries: the rings of
  // one large feature (a country's coastline, its thousands of lakes) spread over the threads.
  constexpr uint64_t kPieceVertices = 1 << 16;
  std::vector<uint32_t> pieceStart{0};
  for (uint32_t r = 0; r < rings; ++r)
    if (p.ringStart[r + 1] - p.ringStart[pieceStart.back()] >= kPieceVertices)
      pieceStart.push_back(r + 1);
  if (pieceStart.back() != rings) pieceStart.push_back(rings);
  std::vector<double> ringArea(rings, 0.0);
  forEachItem(pieceStart.size() - 1, vertices, [&](size_t k) {
    std::vector<double> scratch;
    for (uint32_t r = pieceStart[k]; r < pieceStart[k + 1]; ++r) {
      size_t count = p.ringCounts[r];
      const double* ring = finiteVertices(p.xy + 2 * p.ringStart[r], count, scratch);
      ringArea[r] = std::abs(ellipsoid.ringSigned(ring, count));
    }
    progress.add(p.ringStart[pieceStart[k + 1]] - p.ringStart[pieceStart[k]]);
  });

  // Then each feature from its rings' areas, the holes found by nesting, in pieces of about
  // 4 Ki rings at feature boundaries. A feature of more rings than a piece is measured after
  // them, the nesting of its rings in pieces of 4 Ki rings over the threads.
  constexpr uint32_t kPieceRings = 4096;
  const auto ringsOfFeature = [&](uint32_t f) {
    return p.featureRingOffsets[f + 1] - p.featureRingOffsets[f];
  };
  std::vector<uint32_t> featureStart{0}, large;
  for (uint32_t f = 0; f < p.featureCount; ++f) {
    if (ringsOfFeature(f) > kPieceRings) large.push_back(f);
    if (p.featureRingOffsets[f + 1] - p.featureRingOffsets[featureStart.back()] >= kPieceRings)
      featureStart.push_back(f + 1);
  }
  if (featureStart.back() != p.featureCount) featureStart.push_back(p.featureCount);
  // Feature f's rings, their non-finite vertices left out (into `scratch`).
  const auto readRings = [&](uint32_t f, std::vector<const double*>& rings,
                             std::vector<uint32_t>& counts,
                             std::vector<std::vector<double>>& scratch) {
    const uint32_t r0 = p.featureRingOffsets[f], r1 = p.featureRingOffsets[f + 1];
    rings.clear();
    counts.clear();
    if (scratch.size() < r1 - r0) scratch.resize(r1 - r0);
    for (uint32_t r = r0; r < r1; ++r) {
      size_t count = p.ringCounts[r];
      rings.push_back(finiteVertices(p.xy + 2 * p.ringStart[r], count, scratch[r - r0]));
      counts.push_back(uint32_t(count));
    }
  };
  forEachItem(featureStart.size() - 1, vertices, [&](size_t k) {
    std::vector<const double*> ringsOf;
    std::vector<uint32_t> counts;
    std::vector<std::vector<double>> scratch;
    uint64_t measured = 0;
    for (uint32_t f = featureStart[k]; f < featureStart[k + 1]; ++f) {
      const uint32_t r0 = p.featureRingOffsets[f], r1 = p.featureRingOffsets[f + 1];
      if (r1 - r0 > kPieceRings) continue;
      measured += r1 - r0;
      if (r1 - r0 <= 1) {
        out[f] = r1 > r0 ? ringArea[r0] : 0.0;
        continue;
      }
      readRings(f, ringsOf, counts, scratch);
      out[f] =
          featureAreaByNesting(ringsOf.data(), counts.data(), ringArea.data() + r0, ringsOf.size());
    }
    progress.add(16 * measured);
  });
  for (const uint32_t f : large) {
    const uint32_t r0 = p.featureRingOffsets[f], n = ringsOfFeature(f);
    std::vector<const double*> ringsOf;
    std::vector<uint32_t> counts;
    std::vector<std::vector<double>> scratch;
    readRings(f, ringsOf, counts, scratch);
    const RingNesting nesting(ringsOf.data(), counts.data(), ringArea.data() + r0, n);
    std::vector<char> subtracted(n);
    forEachItem((n + kPieceRings - 1) / kPieceRings, p.ringStart[r0 + n] - p.ringStart[r0],
                [&](size_t k) {
                  const uint32_t begin = uint32_t(k) * kPieceRings;
                  const uint32_t end = std::min(n, begin + kPieceRings);
                  nesting.mark(begin, end, subtracted.data());
                  progress.add(16 * uint64_t(end - begin));
                });
    out[f] = nesting.area(subtracted.data());
  }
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
