/*
 * Turns vector data read by the engine into the drawable LayerData: float32 Mercator vertices, the
 * layer's extent, a box per feature and, for lines and polygons, up to three simplified levels.
 * loadLayerDataAsync reads and builds on the work pool but leaves the levels out;
 * buildLodPyramidLater computes them on the pool and attaches them only if the geometry is still
 * the same. _buildLayerDataCompact does both in one call. Large inputs are cut into slices at ring
 * or feature borders, so each worker writes its own part of the output and the parts are joined
 * afterwards. The last functions question a finished layer: its likely coordinate system, its
 * unreadable features and a reading order of its boxes.
 */
#include "features/layers/layer_loading.h"

#include "core/app_log.h"
#include "core/async/when_finished.h"

#include <QDebug>
#include <QElapsedTimer>
#include <QtConcurrent/QtConcurrent>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <numbers>
#include <thread>
#include <utility>

#include "core/bulk_arrays.h"
#include "core/mivo/compact_vector_crs.h"
#include "core/mivo/mivo_native.h"

namespace terrakit {

namespace {

// ---- simplification -------------------------------------------------------------------------

class Simplifier {
public:
  // Fills `keep` (m entries, 1 = kept) for the ring of m vertices at `p`.
  void mask(const float* p, qsizetype m, double t, std::vector<uint8_t>& keep) {
    keep.assign(size_t(std::max<qsizetype>(m, 0)), 0);
    if (m <= 0) return;
    // The negated test also catches a NaN tolerance, which then keeps every vertex just as zero or
    // a negative one does.
    if (m < 3 || !(t > 0)) {
      std::fill(keep.begin(), keep.end(), 1);
      return;
    }
    // Distances are compared squared throughout, which spares a square root per vertex. A
    // tolerance of 0.5 becomes 0.25 here.
    const double tt = t * t;
    if (p[0] == p[2 * (m - 1)] && p[1] == p[2 * (m - 1) + 1]) {
      // Four vertices, the closing one included, are a triangle. Nothing can be dropped from it
      // without losing the ring, so simplification starts at five.
      if (m > 4) {
        closedRing(p, m, tt, keep);
      } else {
        std::fill(keep.begin(), keep.end(), 1);
      }
      return;
    }
    keep[0] = keep[size_t(m - 1)] = 1;
    douglasPeucker(p, 0, m - 1, tt, keep);
  }

private:
  // Marks the vertices to keep strictly between `first` and `last`; the caller must have marked
  // both ends. An explicit stack replaces recursion, so a long line cannot exhaust the call stack.
  // With (0,0), (1,3), (2,0) and tt = 1, the middle vertex lies 3 from the chord, 9 squared, and
  // is kept.
  void douglasPeucker(const float* p, qsizetype first, qsizetype last, double tt,
                      std::vector<uint8_t>& keep) {
    _stack.clear();
    _stack.emplace_back(first, last);
    while (!_stack.empty()) {
      const auto [a, b] = _stack.back();
      _stack.pop_back();
      if (a + 1 >= b) continue;
      const double xa = p[2 * a], ya = p[2 * a + 1];
      const double dx = double(p[2 * b]) - xa, dy = double(p[2 * b + 1]) - ya;
      const double len = dx * dx + dy * dy;
      double best = -1;
      qsizetype bestIndex = a;
      for (qsizetype j = a + 1; j < b; ++j) {
        const double px = double(p[2 * j]) - xa, py = double(p[2 * j + 1]) - ya;
        double d;
        // The clamp measures to the segment itself, not to its endless line, so a vertex beyond
        // either end counts with its distance to that end. When both ends coincide there is no
        // direction to project on and the division would be by zero, hence the plain point
        // distance.
        if (len != 0) {
          const double u = std::clamp((px * dx + py * dy) / len, 0.0, 1.0);
          const double ex = px - u * dx, ey = py - u * dy;
          d = ex * ex + ey * ey;
        } else {
          d = px * px + py * py;
        }
        if (d > best) {  // strict: the lowest index wins a tie
          best = d;
          bestIndex = j;
        }
      }
      // Otherwise every vertex between a and b is within the tolerance and stays unmarked. A split
      // leaves two shorter spans that share the kept vertex.
      if (best > tt) {
        keep[size_t(bestIndex)] = 1;
        _stack.emplace_back(a, bestIndex);
        _stack.emplace_back(bestIndex, b);
      }
    }
  }

  // The first and last vertex of a closed ring are the same point, so they give no useful chord.
  // The ring is cut at the vertex farthest from the start, and the two halves are simplified as
  // open lines that share that vertex.
  void closedRing(const float* p, qsizetype m, double tt, std::vector<uint8_t>& keep) {
    keep[0] = keep[size_t(m - 1)] = 1;
    const double x0 = p[0], y0 = p[1];
    double best = -1;
    qsizetype far = 1;
    for (qsizetype j = 1; j <= m - 2; ++j) {
      const double dx = double(p[2 * j]) - x0, dy = double(p[2 * j + 1]) - y0;
      const double d = dx * dx + dy * dy;
      if (d > best) {
        best = d;
        far = j;
      }
    }
    keep[size_t(far)] = 1;
    douglasPeucker(p, 0, far, tt, keep);
    douglasPeucker(p, far, m - 1, tt, keep);
    ensureClosedRingMinimum(m, keep);
  }

  // A closed ring keeps at least three vertices besides its closing one, so it stays a ring.
  static void ensureClosedRingMinimum(qsizetype m, std::vector<uint8_t>& keep) {
    if (m < 4) {
      std::fill(keep.begin(), keep.end(), 1);
      return;
    }
    const qsizetype last = m - 1;
    qsizetype k = 0;
    // The closing vertex is left out of the count because it repeats vertex 0. closedRing has
    // already kept vertex 0 and the farthest one, so k is at least 2 here.
    for (qsizetype i = 0; i < last; ++i) k += keep[size_t(i)];
    if (k < 3) {
      // Spread around the ring so that the added vertex is not simply a neighbour of the start.
      // For m = 10, last is 9 and the candidates are 3, 6 and 4; for m = 5 they are 1, 2 and 2,
      // and the repeated one is skipped.
      const qsizetype candidates[3] = {last / 3, (2 * last) / 3, last / 2};
      for (qsizetype ci = 0; ci < 3 && k < 3; ++ci) {
        const qsizetype c = candidates[ci];
        bool repeated = false;
        for (qsizetype cj = 0; cj < ci; ++cj) repeated = repeated || candidates[cj] == c;
        if (repeated || c <= 0 || c >= last || keep[size_t(c)]) continue;
        keep[size_t(c)] = 1;
        ++k;
      }
      for (qsizetype i = 1; i < last && k < 3; ++i) {
        if (!keep[size_t(i)]) {
          keep[size_t(i)] = 1;
          ++k;
        }
      }
    }
    keep[size_t(last)] = 1;
  }

  // Spans still to be examined, as first and last vertex index. It is a member so its memory
  // serves ring after ring, which also means that one Simplifier must not be shared between
  // threads.
  std::vector<std::pair<qsizetype, qsizetype>> _stack;
};

qint64 elapsedMs(const QElapsedTimer& t) { return t.elapsed(); }

}  // namespace

// Applies the same mask as _decimateLevel to a single ring. `xy` holds 2 * m floats, and the
// tolerance is in the units of those coordinates.
std::vector<bool> _simplifiedPointMask(const float* xy, qsizetype m, double tolerance) {
  Simplifier s;
  std::vector<uint8_t> keep;
  s.mask(xy, m, tolerance, keep);
  return std::vector<bool>(keep.begin(), keep.end());
}

LayerLod _decimateLevel(const Float32Array& xy, const Uint32Array& ringCounts,
                        const Uint32Array& ringVertexOffsets, double tolerance) {
  // `ringVertexOffsets` must ascend and hold one entry more than there are rings, since the end of
  // the last slice is read from that extra entry.
  const qsizetype rings = ringCounts.size();
  const qsizetype vertices = xy.size() / 2;
  // Slices of rings with about equal numbers of vertices, simplified side by side and joined in
  // ring order, so the result is the same as one pass over all rings.
  struct Slice {
    std::unique_ptr<float[]> xy;  // room for every vertex of the slice, filled from the start
    qsizetype size = 0;
    std::vector<quint32> counts;
  };
  // hardware_concurrency may return 0 when the number is unknown, and the clamp below needs an
  // upper limit of at least 1.
  const qsizetype hw = std::max<qsizetype>(1, qsizetype(std::thread::hardware_concurrency()));
  // One slice per 200000 vertices, at most eight and no more than the hardware threads. A million
  // vertices give 5 slices on an eight-thread machine; below 400000 there is just one.
  const qsizetype sliceCount =
      std::clamp<qsizetype>(vertices / 200000, 1, std::min<qsizetype>(hw, 8));
  std::vector<qsizetype> ringBegin{0};
  for (qsizetype s = 1; s < sliceCount; ++s) {
    // The product is formed in 64 bits because vertices times slice number can exceed 32. With a
    // million vertices and 5 slices, slice 2 aims at vertex 400000 and begins with the first ring
    // that starts there or later.
    const quint64 target = quint64(vertices) * quint64(s) / quint64(sliceCount);
    const auto it = std::lower_bound(ringVertexOffsets.cbegin(), ringVertexOffsets.cbegin() + rings,
                                     quint32(target));
    // The starts never go backwards. A ring is not divided, so one that spans several targets
    // leaves some slices short or empty, which the later steps allow for.
    ringBegin.push_back(std::max(ringBegin.back(), qsizetype(it - ringVertexOffsets.cbegin())));
  }
  ringBegin.push_back(rings);
  std::vector<Slice> slices(static_cast<size_t>(sliceCount));
  parallelRanges(sliceCount, 1, [&](qsizetype sb, qsizetype se) {
    Simplifier simplifier;
    std::vector<uint8_t> keep;
    for (qsizetype s = sb; s < se; ++s) {
      Slice& out = slices[size_t(s)];
      const qsizetype r0 = ringBegin[size_t(s)], r1 = ringBegin[size_t(s) + 1];
      if (r1 > r0) {
        out.xy.reset(new float[size_t(ringVertexOffsets[r1] - ringVertexOffsets[r0]) * 2]);
        out.counts.reserve(size_t(r1 - r0));
      }
      for (qsizetype r = ringBegin[size_t(s)]; r < ringBegin[size_t(s) + 1]; ++r) {
        const qsizetype start = ringVertexOffsets[r];
        // Cut to the vertices that exist, so a count reaching past the end of `xy` is not read
        // beyond it.
        const qsizetype m = std::min<qsizetype>(ringCounts[r], vertices - start);
        if (m <= 0) {
          // The empty ring still gets its entry. Ring numbers must stay the same in every level,
          // because the hole flags and the features' ring offsets of the full geometry refer to
          // them.
          out.counts.push_back(0);
          continue;
        }
        const float* p = xy.constData() + 2 * start;
        simplifier.mask(p, m, tolerance, keep);
        float* dst = out.xy.get() + out.size;
        quint32 kept = 0;
        for (qsizetype j = 0; j < m; ++j) {
          if (!keep[size_t(j)]) continue;
          dst[2 * kept] = p[2 * j];
          dst[2 * kept + 1] = p[2 * j + 1];
          ++kept;
        }
        out.size += 2 * qsizetype(kept);
        out.counts.push_back(kept);
      }
    }
  });

  LayerLod lod;
  lod.tolerance = tolerance;
  // Start of each slice in the joined array, counted in floats, not vertices. Slices of 8, 0 and 6
  // floats start at 0, 8 and 8, and the last entry, 14, is the total size.
  std::vector<qsizetype> sliceAt(slices.size() + 1, 0);
  for (size_t s = 0; s < slices.size(); ++s) sliceAt[s + 1] = sliceAt[s] + slices[s].size;
  lod.xy = uninitializedArray<float>(sliceAt.back());
  // The target ranges do not overlap and together cover the whole uninitialized array, so the
  // copies can run side by side without a lock. An empty slice may have no buffer at all and is
  // passed over.
  parallelRanges(qsizetype(slices.size()), 1, [&](qsizetype sb, qsizetype se) {
    for (qsizetype s = sb; s < se; ++s) {
      const Slice& part = slices[size_t(s)];
      if (part.size > 0)
        std::memcpy(lod.xy.data() + sliceAt[size_t(s)], part.xy.get(),
                    size_t(part.size) * sizeof(float));
    }
  });
  lod.ringCounts.reserve(rings);
  lod.ringVertexOffsets.reserve(rings + 1);
  // Offsets are rebuilt from the kept counts, in vertices. Counts of 4, 0 and 3 give 0, 4, 4, 7;
  // the closing entry lets the next level use this one as its input.
  quint32 offset = 0;
  for (const Slice& s : slices) {
    for (quint32 c : s.counts) {
      lod.ringVertexOffsets.push_back(offset);
      lod.ringCounts.push_back(c);
      offset += c;
    }
  }
  lod.ringVertexOffsets.push_back(offset);
  return lod;
}

namespace {

// The three simplified levels of a line or polygon geometry, or none below kLodMinVertices
// vertices or without extent.
QList<LayerLod> lodPyramid(const Float32Array& xy, const Uint32Array& ringCounts,
                           const Uint32Array& ringVertexOffsets,
                           const std::array<double, 4>& bounds) {
  const qsizetype v = xy.size() / 2;
  if (v < kLodMinVertices) return {};
  const double extent = std::max(bounds[2] - bounds[0], bounds[3] - bounds[1]);
  if (!(extent > 0)) return {};
  // Tolerances are fractions of the longer side of the extent and grow fourfold per level. A layer
  // as wide as the world, about 6.283 in these units, gets roughly 0.0001, 0.0004 and 0.0015. Each
  // level is made from the one before, which is less work than starting over, but its deviations
  // add to the earlier ones.
  LayerLod level1 = _decimateLevel(xy, ringCounts, ringVertexOffsets, extent / 65536);
  LayerLod level2 =
      _decimateLevel(level1.xy, level1.ringCounts, level1.ringVertexOffsets, extent / 16384);
  LayerLod level3 =
      _decimateLevel(level2.xy, level2.ringCounts, level2.ringVertexOffsets, extent / 4096);
  return {std::move(level1), std::move(level2), std::move(level3)};
}

// Longitude/latitude to float32 Mercator, with the extent of the converted values, in slices
// whose extents are joined at the end.
struct Extent {
  // The reversed infinities make the first vertex set all four sides, and joining an extent that
  // received nothing changes nothing.
  double minX = std::numeric_limits<double>::infinity();
  double minY = std::numeric_limits<double>::infinity();
  double maxX = -std::numeric_limits<double>::infinity();
  double maxY = -std::numeric_limits<double>::infinity();

  // Comparisons with NaN are false, so a coordinate that did not project leaves the extent as it
  // was.
  void add(float x, float y) {
    if (x < minX) minX = x;
    if (x > maxX) maxX = x;
    if (y < minY) minY = y;
    if (y > maxY) maxY = y;
  }
  void join(const Extent& o) {
    minX = std::min(minX, o.minX);
    minY = std::min(minY, o.minY);
    maxX = std::max(maxX, o.maxX);
    maxY = std::max(maxY, o.maxY);
  }
  // The layer's bounds; all 0 without a projectable vertex.
  std::array<double, 4> bounds() const {
    if (minX <= maxX && minY <= maxY) return {minX, minY, maxX, maxY};
    return {0, 0, 0, 0};
  }
};

inline void toMercator(const double* in, float* out) {
  constexpr double kPi = std::numbers::pi;
  // The Mercator y grows without limit towards the poles, so latitude is clamped first. The result
  // is in radians on a unit sphere: longitude 90, latitude 0 gives about (1.5708, 0). Longitude is
  // neither clamped nor wrapped, so 190 stays east of 180.
  const double phi = std::clamp(in[1], -kMercatorMaxLat, kMercatorMaxLat) * kPi / 180.0;
  out[0] = float(in[0] * kPi / 180.0);
  out[1] = float(std::log(std::tan(phi / 2.0 + kPi / 4.0)));
}

// A feature's box: its vertices' least and greatest x and y, or all 0 when it has none that
// project.
inline void boxOf(const float* p, qsizetype v0, qsizetype v1, float* box) {
  float minX = std::numeric_limits<float>::infinity(), minY = minX;
  float maxX = -minX, maxY = -minX;
  for (qsizetype i = v0; i < v1; ++i) {
    const float x = p[2 * i], y = p[2 * i + 1];
    if (x < minX) minX = x;
    if (x > maxX) maxX = x;
    if (y < minY) minY = y;
    if (y > maxY) maxY = y;
  }
  if (v1 <= v0 || !(minX <= maxX)) {  // no vertices, or only unprojectable ones
    box[0] = box[1] = box[2] = box[3] = 0;
    return;
  }
  box[0] = minX;
  box[1] = minY;
  box[2] = maxX;
  box[3] = maxY;
}

std::array<double, 4> mercatorOf(const Float64Array& lngLat, Float32Array& xy) {
  const qsizetype v = lngLat.size() / 2;
  std::vector<Extent> extents(8);
  // Hands each range a slot of its own, so no lock is needed. Which range gets which slot is
  // irrelevant, since joining takes only minima and maxima.
  std::atomic<int> nextExtent{0};
  parallelRanges(v, 262144, [&](qsizetype b, qsizetype e) {
    Extent ex;
    const double* in = lngLat.constData();
    float* out = xy.data();
    for (qsizetype i = b; i < e; ++i) {
      toMercator(in + 2 * i, out + 2 * i);
      ex.add(out[2 * i], out[2 * i + 1]);
    }
    extents[size_t(nextExtent++)] = ex;
  });
  Extent all;
  for (const Extent& ex : extents) all.join(ex);
  return all.bounds();
}

Float32Array featureBoxes(const CompactVector& cv, const Uint32Array& ringVertexOffsets,
                          const Float32Array& xy) {
  const qsizetype n = cv.featureCount;
  const qsizetype rings = cv.ringCounts.size();
  const qsizetype v = xy.size() / 2;
  Float32Array boxes(4 * n);
  parallelRanges(n, 16384, [&](qsizetype b, qsizetype e) {
    for (qsizetype f = b; f < e; ++f) {
      if (f + 1 >= cv.featureRingOffsets.size()) break;
      // Offsets are clipped to the rings that exist. Should they run backwards, the std::max below
      // makes the vertex range empty and the feature gets a zero box.
      const qsizetype r0 = std::min<qsizetype>(cv.featureRingOffsets[f], rings);
      const qsizetype r1 = std::min<qsizetype>(cv.featureRingOffsets[f + 1], rings);
      const qsizetype v0 = ringVertexOffsets[r0];
      const qsizetype v1 = std::min<qsizetype>(ringVertexOffsets[std::max(r0, r1)], v);
      boxOf(xy.constData(), v0, v1, boxes.data() + 4 * f);
    }
  });
  return boxes;
}

// The Mercator conversion, the layer's extent and the feature boxes in one pass over the
// vertices, in slices of whole features with about equal numbers of vertices, each box taken
// from the values just written. Gives what mercatorOf and featureBoxes give.
std::array<double, 4> mercatorWithBoxes(const CompactVector& cv,
                                        const Uint32Array& ringVertexOffsets, Float32Array& xy,
                                        Float32Array& boxes) {
  const qsizetype n = cv.featureCount;
  const qsizetype v = cv.xy.size() / 2;
  // The offsets are used unchecked here, unlike in featureBoxes. Call this only after
  // ringsFollowEachOther has accepted the record.
  const quint32* fro = cv.featureRingOffsets.constData();
  const quint32* rvo = ringVertexOffsets.constData();
  const auto firstVertex = [&](qsizetype f) { return qsizetype(rvo[fro[f]]); };
  // One slice per 65536 vertices, from 1 to 64; 200000 vertices give 3.
  const qsizetype slices = std::clamp<qsizetype>(v / 65536, 1, 64);
  std::vector<qsizetype> featureBegin{0};
  for (qsizetype s = 1; s < slices; ++s) {
    // The first feature starting at or after the slice's share of the vertices.
    const qsizetype target = v * s / slices;
    // The search begins at the previous slice's start, which keeps the starts ascending. A feature
    // larger than a share leaves the following slice empty rather than being split.
    qsizetype lo = featureBegin.back(), hi = n;
    while (lo < hi) {
      const qsizetype mid = lo + (hi - lo) / 2;
      if (firstVertex(mid) < target) {
        lo = mid + 1;
      } else {
        hi = mid;
      }
    }
    featureBegin.push_back(lo);
  }
  featureBegin.push_back(n);
  std::vector<Extent> extents(static_cast<size_t>(slices));
  parallelRanges(slices, 1, [&](qsizetype sb, qsizetype se) {
    const double* in = cv.xy.constData();
    float* out = xy.data();
    for (qsizetype s = sb; s < se; ++s) {
      Extent ex;
      for (qsizetype f = featureBegin[size_t(s)]; f < featureBegin[size_t(s) + 1]; ++f) {
        const qsizetype v0 = firstVertex(f), v1 = firstVertex(f + 1);
        for (qsizetype i = v0; i < v1; ++i) {
          toMercator(in + 2 * i, out + 2 * i);
          ex.add(out[2 * i], out[2 * i + 1]);
        }
        boxOf(out, v0, v1, boxes.data() + 4 * f);
      }
      extents[size_t(s)] = ex;
    }
  });
  Extent all;
  for (const Extent& ex : extents) all.join(ex);
  return all.bounds();
}

// Builds the layer from the record's copy.
std::pair<LayerData, Float64Array> buildLayerData(const CompactVector& cv, bool withLods) {
  const qsizetype v = cv.xy.size() / 2;
  const qsizetype rings = cv.ringCounts.size();
  const qsizetype n = cv.featureCount;

  // Running sum of the ring sizes with the total at the end, so ring r covers offsets r to r + 1.
  // Sizes 5 and 4 give 0, 5, 9.
  Uint32Array ringVertexOffsets(rings + 1);
  quint32 at = 0;
  for (qsizetype r = 0; r < rings; ++r) {
    ringVertexOffsets[r] = at;
    at += cv.ringCounts[r];
  }
  ringVertexOffsets[rings] = at;

  Float32Array xy = uninitializedArray<float>(2 * v);
  Float32Array boxes;
  std::array<double, 4> bounds{0, 0, 0, 0};
  // Features that take the rings, and so the vertices, one after another (what every record
  // the engine reads gives) are converted slice by slice of whole features.
  if (ringsFollowEachOther(n, cv.featureRingOffsets, cv.ringCounts, ringVertexOffsets,
                           cv.xy.size())) {
    boxes = uninitializedArray<float>(4 * n);
    bounds = mercatorWithBoxes(cv, ringVertexOffsets, xy, boxes);
  } else {
    bounds = mercatorOf(cv.xy, xy);
    boxes = featureBoxes(cv, ringVertexOffsets, xy);
  }

  QList<LayerLod> lods;
  // Point layers get no levels, as they have no line to simplify. The levels must be computed
  // before the constructor call below, which moves `xy` and the offsets away.
  if (withLods && (cv.geometryType.toLower().contains(u"polygon") ||
                   cv.geometryType.toLower().contains(u"line"))) {
    QElapsedTimer timer;
    timer.start();
    lods = lodPyramid(xy, cv.ringCounts, ringVertexOffsets, bounds);
    if (!lods.isEmpty()) {
      qCDebug(lcLoad).noquote()
          << QStringLiteral("[加载计时] LOD金字塔=%1ms (点数=%2)").arg(elapsedMs(timer)).arg(v);
    }
  }

  LayerDataOptions o;
  o.totalFeatureCount = cv.totalFeatureCount;
  o.truncated = cv.truncated;
  o.unreadableFeatureCount = cv.unreadableFeatureCount;
  o.srcFid = cv.srcFid;
  o.featurePlanarAreaM2 = cv.featurePlanarAreaM2;
  o.geodesicAreaM2 = cv.geodesicAreaM2;
  o.planarAreaM2 = cv.planarAreaM2;
  o.sourceIsProjected = cv.sourceIsProjected;
  o.crsName = cv.crsName;
  o.recommendedAreaMode = cv.recommendedAreaMode;
  // Every geometry kind keeps its float64 coordinates; the float32 Mercator copy is for drawing.
  o.srcXY = cv.xy;
  LayerData data(cv.epsg, int(n), cv.geometryType, cv.fieldNames, std::move(xy), cv.ringCounts,
                 cv.ringHoles, bounds, cv.attrs, cv.featureRingOffsets,
                 std::move(ringVertexOffsets), std::move(boxes), std::move(o));
  data.lods.set(std::move(lods));
  return {std::move(data), cv.xy};
}

}  // namespace

void _buildLodPyramid(LayerData& d) {
  // Works in place and blocks the caller. When the geometry is too small or has no extent, the
  // levels already in `d` stay as they are.
  QList<LayerLod> lods = lodPyramid(d.xy, d.ringCounts, d.ringVertexOffsets, d.bounds);
  if (!lods.isEmpty()) d.lods.set(std::move(lods));
}

std::pair<LayerData, Float64Array> _buildLayerDataCompact(const CompactVector& cv) {
  return buildLayerData(cv, /*withLods=*/true);
}

QFuture<bool> buildLodPyramidLater(std::shared_ptr<LayerData> data, QObject* context) {
  // The future gives true only when levels were attached. Null data, point layers and small layers
  // are answered with false at once, without starting a worker.
  if (!data || !(data->isPolygon() || data->isLine()) || data->vertexCount() < kLodMinVertices)
    return QtFuture::makeReadyFuture(false);
  // The worker reads its own references to the arrays; only this thread touches `data`.
  const Float32Array xy = data->xy;
  const Uint32Array ringCounts = data->ringCounts;
  const Uint32Array ringVertexOffsets = data->ringVertexOffsets;
  const std::array<double, 4> bounds = data->bounds;
  QFuture<QList<LayerLod>> building =
      QtConcurrent::run(&workPool(), [xy, ringCounts, ringVertexOffsets, bounds] {
        QElapsedTimer timer;
        timer.start();
        QList<LayerLod> lods = lodPyramid(xy, ringCounts, ringVertexOffsets, bounds);
        qCDebug(lcLoad).noquote() << QStringLiteral("[加载计时] LOD金字塔=%1ms (点数=%2)")
                                         .arg(elapsedMs(timer))
                                         .arg(xy.size() / 2);
        return lods;
      });
  Completer<bool> published;
  // The lambda holds `data`, so the layer outlives the work. It also holds the arrays the worker
  // read, so their memory cannot be reused by a new array, and equal addresses below really mean
  // the same geometry.
  whenFinished(building, context,
               [data, xy, ringVertexOffsets, published](const QFuture<QList<LayerLod>>& f) {
                 std::optional<QList<LayerLod>> lods = resultOf(f);
                 // Levels of geometry that has since been replaced would draw the old shapes.
                 const bool same =
                     data->xy.constData() == xy.constData() && data->xy.size() == xy.size() &&
                     data->ringVertexOffsets.constData() == ringVertexOffsets.constData();
                 const bool publish = lods && same && !lods->isEmpty();
                 if (publish) data->lods.set(std::move(*lods));
                 // Completed on either outcome, so a caller waiting on the future also hears that
                 // nothing was attached.
                 published.complete(publish);
               });
  return published.future();
}

bool coordinatesCannotBeLngLat(const LayerData& data) {
  // A layer with an EPSG code or a CRS name has a declared system, and nothing is guessed from its
  // numbers.
  if (data.epsg >= 1 || !data.crsName.isEmpty()) return false;
  const Float64Array& xy = data.srcXY;
  for (qsizetype i = 0; i + 1 < xy.size(); i += 2) {
    // A single vertex out of range is enough, for example an easting of 500000. False proves
    // nothing, as small projected coordinates also fit within 180 and 90.
    if (std::abs(xy[i]) > 180 || std::abs(xy[i + 1]) > 90) return true;
  }
  return false;
}

std::optional<int> zonePrefixedEpsgOfEastings(const LayerData& data) {
  const Float64Array& xy = data.srcXY;
  if (xy.size() < 2) return std::nullopt;
  // Only the first vertex is examined. An easting of 39500000 gives zone 39, lies exactly on the
  // 500000 offset and returns 39 + 4488 = 4527; 39950000 is 450000 away from it and gives no
  // result.
  const double easting = xy[0];
  const int zone = int(std::floor(easting / 1e6));
  // CGCS2000 3° zones 25..45 (EPSG 4513..4533); an easting within 400 km of the zone's origin.
  if (zone < 25 || zone > 45 || std::abs(easting - zone * 1e6 - 500000) > 400000)
    return std::nullopt;
  return zone + 4488;
}

QFuture<std::pair<LayerData, Float64Array>> loadLayerDataAsync(const QString& path, int layerIndex,
                                                               TaskFeedbackPtr feedback,
                                                               int assumedSourceEpsg) {
  if (!feedback) feedback = makeTaskFeedback();
  return QtConcurrent::run(&workPool(), [path, layerIndex, feedback, assumedSourceEpsg] {
    // A task cancelled while it waited in the pool ends here, before the engine is touched.
    feedback->throwIfCancelled();
    QElapsedTimer timer;
    timer.start();
    MivoNative& engine = MivoNative::instance();
    CompactVector cv;
    {
      // The engine stops a cancelled read between batches; the flag is this thread's only
      // for the read.
      engine.setLoadCancelFlag(feedback->cancelWord());
      // Takes the flag back on every way out of the block, exceptions included, so the engine does
      // not keep a pointer into the feedback of a finished read.
      struct ClearFlag {
        MivoNative& engine;
        ~ClearFlag() { engine.setLoadCancelFlag(nullptr); }
      } clear{engine};
      try {
        // The attribute text is decoded straight from the engine's record, split over the pool.
        cv = loadVectorCompactInAssumedCrs(engine, path, layerIndex, 4326, 0, nullptr,
                                           assumedSourceEpsg);
      } catch (...) {
        feedback->throwIfCancelled();  // a stopped read is a cancel, not a failure
        throw;
      }
    }
    const qint64 readMs = timer.restart();
    feedback->throwIfCancelled();
    // The levels are left out here; buildLodPyramidLater can add them once the layer exists.
    auto result = buildLayerData(cv, /*withLods=*/false);
    qCDebug(lcLoad).noquote() << QStringLiteral("[加载计时] 引擎+拷贝=%1ms, 构建LayerData=%2ms")
                                     .arg(readMs)
                                     .arg(timer.elapsed());
    return result;
  });
}

qint64 unreadableFeatures(const LayerData& d) {
  // Features cut off by truncation count as unreadable too. A total of 1000 with 900 loaded, 5 of
  // them unreadable, gives 105. Both parts are held at 0 or above, so an odd count in one cannot
  // reduce the other.
  const qint64 missing =
      d.truncated ? std::max<qint64>(0, qint64(d.totalFeatureCount) - d.featureCount) : 0;
  return std::max<qint64>(0, d.unreadableFeatureCount) + missing;
}

QString unreadableFeaturesText(const LayerData& d) {
  const qint64 n = unreadableFeatures(d);
  return n > 0 ? QStringLiteral("%1 个要素无法读取").arg(n) : QString();
}

bool nothingReadable(const LayerData& d) {
  // Unreadable features are included in `featureCount`, hence the subtraction: 5 features of which
  // 5 are unreadable give true. A layer that is merely empty gives false, because nothing was
  // lost.
  return unreadableFeatures(d) > 0 && d.featureCount - d.unreadableFeatureCount <= 0;
}

QList<int> spatialOrderByBounds(const Float32Array& boxes, double rowTolerance) {
  const qsizetype n = boxes.size() / 4;
  QList<int> order;
  order.reserve(n);
  if (n <= 1) {
    for (qsizetype i = 0; i < n; ++i) order << int(i);
    return order;
  }
  // A negative, zero, infinite or NaN tolerance becomes 0, and then only boxes with exactly equal
  // centre heights share a row.
  const double tol = std::isfinite(rowTolerance) && rowTolerance > 0 ? rowTolerance : 0.0;
  std::vector<double> cx(static_cast<size_t>(n)), cy(static_cast<size_t>(n));
  std::vector<int> idx(static_cast<size_t>(n));
  for (qsizetype i = 0; i < n; ++i) {
    cx[size_t(i)] = (double(boxes[4 * i]) + double(boxes[4 * i + 2])) / 2;
    cy[size_t(i)] = (double(boxes[4 * i + 1]) + double(boxes[4 * i + 3])) / 2;
    idx[size_t(i)] = int(i);
  }
  // Greatest y first, so the order runs from top to bottom. The grouping below relies on this, as
  // it only looks at the boxes that follow. Boxes with the same centre keep their index order.
  std::stable_sort(idx.begin(), idx.end(), [&](int a, int b) {
    if (cy[size_t(a)] != cy[size_t(b)]) return cy[size_t(a)] > cy[size_t(b)];
    return cx[size_t(a)] < cx[size_t(b)];
  });
  size_t i = 0;
  // Height is measured from the topmost box of the row, not from the previous box, so a slanting
  // series cannot merge into one endless row. With tolerance 1 and centres at 10, 9.5 and 8.8, the
  // first two form a row and the third, 1.2 below the top, begins the next.
  while (i < idx.size()) {
    const double top = cy[size_t(idx[i])];
    size_t j = i + 1;
    while (j < idx.size() && top - cy[size_t(idx[j])] <= tol) ++j;
    // Within a row only x counts, so a slightly lower box further left comes first.
    std::stable_sort(idx.begin() + qsizetype(i), idx.begin() + qsizetype(j),
                     [&](int a, int b) { return cx[size_t(a)] < cx[size_t(b)]; });
    for (size_t k = i; k < j; ++k) order << idx[k];
    i = j;
  }
  return order;
}

}  // namespace terrakit
