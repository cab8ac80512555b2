/*
 * Measures polygon layers in square metres and records the results in the layer's metadata. The
 * per-feature path hands longitude/latitude vertices, ring counts and feature offsets to the
 * native engine, and falls back to a local flat approximation for ellipsoidal areas when the
 * engine gives no usable result. The async functions run this work on the shared pool with their
 * own copy of the layer. The metadata functions then store totals, and the approximate one has to
 * run before the exact ones because it resets the planar total. The last function rebuilds a layer
 * for another measurement CRS, choosing which known areas still hold.
 */
#include "features/layers/layer_areas.h"

#include <QtConcurrent/QtConcurrent>

#include <cmath>
#include <numbers>
#include <numeric>

#include "core/async/parallel.h"
#include "core/mivo/mivo_native.h"
#include "features/layers/map_crs.h"

namespace terrakit {

namespace {

constexpr double kEarthRadiusM = 6378137.0;
constexpr double kDegToRad = std::numbers::pi / 180.0;

// Area of one ring of k vertices on the local equirectangular plane at its mean latitude.
template <typename LngLat>
double localRingArea(qsizetype begin, qsizetype end, const LngLat& lngLat) {
  const qsizetype k = end - begin;
  if (k < 3) return 0;
  double latSum = 0;
  for (qsizetype v = begin; v < end; ++v) latSum += lngLat(v).y();
  // The cosine shrinks east-west distances to the ring's mean latitude. One degree is about
  // 111,319 m north-south; at latitude 60 it is half that east-west, so a small ring there gets
  // half the area the same degrees cover at the equator.
  const double c = std::cos(latSum / double(k) * kDegToRad);
  const double sx = kEarthRadiusM * kDegToRad * c;
  const double sy = kEarthRadiusM * kDegToRad;
  double twice = 0;
  for (qsizetype i = 0; i < k; ++i) {
    const QPointF a = lngLat(begin + i);
    // The modulo joins the last vertex to the first, so open rings work, and a repeated closing
    // vertex adds only a zero term to the sum.
    const QPointF b = lngLat(begin + (i + 1) % k);
    twice += (a.x() * sx) * (b.y() * sy) - (b.x() * sx) * (a.y() * sy);
  }
  // The absolute value makes the winding direction irrelevant; the caller subtracts holes by their
  // flag instead.
  return std::abs(twice) / 2.0;
}

// layerAreaBasis tests the same conditions inline, so a change to one belongs in the other as
// well.
bool isProjectedPolygonLayer(const LayerData& d) {
  return d.isPolygon() && d.sourceIsProjected && d.epsg > 0;
}

}  // namespace

// Skipping NaN matters because layerFeatureAreasM2 uses it for planar areas it cannot give: {2,
// NaN, -1, 3} sums to 5.
double sumPositiveFinite(const Float64Array& values) {
  double sum = 0;
  for (double v : values) {
    if (std::isfinite(v) && v > 0) sum += v;
  }
  return sum;
}

// Adds the local areas of outer rings and subtracts those of holes: an outer ring of 100 with a
// hole of 30 gives 70. Without an index list it takes all the layer's rings; an empty list gives
// 0, and an index listed twice counts twice.
double layerPolygonAreaM2(const LayerData& d, const std::optional<QList<int>>& featureIndices,
                          const Float64Array* srcXY) {
  if (!d.isPolygon()) return 0;
  // Source coordinates are used only if they match the drawing vertices one for one, since ring
  // offsets index both arrays alike. Otherwise the vertices are converted back from Mercator.
  const bool useSrc = srcXY && srcXY->size() == d.xy.size();
  const auto lngLat = [&](qsizetype v) -> QPointF {
    if (useSrc) return {(*srcXY)[2 * v], (*srcXY)[2 * v + 1]};
    return mercatorToLngLat(d.xy[2 * v], d.xy[2 * v + 1]);
  };
  const qsizetype vertexCount = d.xy.size() / 2;
  const auto addRing = [&](qsizetype ring, double& total) {
    // Ring r needs offsets r and r + 1, so the last offset starts no ring of its own.
    if (ring < 0 || ring + 1 >= d.ringVertexOffsets.size()) return;
    const qsizetype begin = d.ringVertexOffsets[ring];
    const qsizetype end = std::min<qsizetype>(d.ringVertexOffsets[ring + 1], vertexCount);
    if (end <= begin) return;
    const double a = localRingArea(begin, end, lngLat);
    // Only a flag of exactly 1 makes a hole; a ring with no entry in ringHoles is added.
    const bool hole = ring < d.ringHoles.size() && d.ringHoles[ring] == 1;
    total += hole ? -a : a;
  };

  double total = 0;
  // An empty offset table gives -1 here, and the loop over all rings then does not run.
  const qsizetype ringCount = d.ringVertexOffsets.size() - 1;
  if (!featureIndices) {
    for (qsizetype r = 0; r < ringCount; ++r) addRing(r, total);
  } else {
    for (int f : *featureIndices) {
      if (f < 0 || qsizetype(f) + 1 >= d.featureRingOffsets.size()) continue;
      for (qsizetype r = d.featureRingOffsets[f]; r < qsizetype(d.featureRingOffsets[f + 1]); ++r)
        addRing(r, total);
    }
  }
  return total > 0 ? total : 0;
}

Float64Array _layerWgs84XY(const LayerData& d) {
  // The float32 Mercator vertices are for drawing only; areas are computed from the float64
  // source coordinates whenever the layer has them.
  return d.lngLatXY();
}

// Asking for planar is only a wish: a layer without a projected source CRS still gets the
// ellipsoidal basis. Callers should go by the returned basis, not by the flag they passed.
AreaBasis layerAreaBasis(const LayerData& d, bool planar) {
  if (planar && d.isPolygon() && d.sourceIsProjected && d.epsg > 0)
    return AreaBasis::planarIn(int(d.epsg));
  return AreaBasis::ellipsoidal();
}

// An empty result means there are no features or the engine threw, so callers compare its size
// with the number of features they asked for. Fetching the engine instance is inside the try, so a
// failure there ends the same way.
Float64Array polygonFeatureAreasM2(const Float64Array& lngLat, const Uint32Array& ringCounts,
                                   const Uint32Array& featureRingOffsets, AreaBasis basis) {
  if (featureRingOffsets.size() < 2) return {};
  try {
    MivoNative& m = MivoNative::instance();
    return basis.isPlanar()
               ? m.featurePlanarAreasF64(lngLat, ringCounts, featureRingOffsets, basis.planarEpsg)
               : m.featureGeodesicAreasF64(lngLat, ringCounts, featureRingOffsets);
  } catch (const std::exception&) {
    return {};
  }
}

// Returns one area per entry of `indices`, in that order, with 0 for an index outside the layer; a
// layer that is not polygonal gives an empty array. It tries the layer's own arrays first, then a
// copy of the listed rings, then the local approximation.
Float64Array layerFeatureAreasM2(const LayerData& d, const QList<int>& indices, AreaBasis basis) {
  if (!d.isPolygon()) return {};
  const Float64Array src = d.lngLatXY();
  const qsizetype vertexCount = src.size() / 2;
  // Every feature in order, of a layer whose rings follow each other: its own arrays are the
  // engine's input, with no copy of the coordinates. (A copy leaves out empty rings.)
  if (d.featureCount > 0 && listsEveryFeatureInOrder(d, indices) && ringsFollowEachOther(d, src) &&
      !d.ringCounts.contains(0u)) {
    const Float64Array areas =
        polygonFeatureAreasM2(src, d.ringCounts, d.featureRingOffsets, basis);
    // A wrong size, including the empty result of a failed call, falls through to the copying path
    // below.
    if (areas.size() == indices.size()) return areas;
  }
  // The listed features' rings, copied into flat arrays of their own.
  Float64Array xy;
  // For indices {3, 99, 1}, where 99 does not exist, feature 3 has rings of 5 and 4 vertices and
  // feature 1 one ring of 6, this gives counts {5, 4, 6}, offsets {0, 2, 3} and listed {0, 2}.
  Uint32Array counts;
  Uint32Array offsets{0};
  QList<qsizetype> listed;  // position in `indices` of each feature handed over
  for (qsizetype k = 0; k < indices.size(); ++k) {
    const int f = indices[k];
    if (f < 0 || qsizetype(f) + 1 >= d.featureRingOffsets.size()) continue;
    for (qsizetype r = d.featureRingOffsets[f]; r < qsizetype(d.featureRingOffsets[f + 1]); ++r) {
      // Later rings of the feature have higher numbers and would lie outside the table too, so the
      // loop can stop.
      if (r + 1 >= d.ringVertexOffsets.size()) break;
      const qsizetype begin = d.ringVertexOffsets[r];
      const qsizetype end = std::min<qsizetype>(d.ringVertexOffsets[r + 1], vertexCount);
      if (end <= begin) continue;
      xy.append(src.sliced(2 * begin, 2 * (end - begin)));
      counts << quint32(end - begin);
    }
    // Written even if no ring was kept, so the feature still has a slot and the engine's results
    // stay in step with `listed`.
    offsets << quint32(counts.size());
    listed << k;
  }
  Float64Array out(indices.size(), 0.0);
  if (listed.isEmpty()) return out;
  // With no rings left the areas are known to be 0, and the engine is not called.
  const Float64Array areas = counts.isEmpty() ? Float64Array(listed.size(), 0.0)
                                              : polygonFeatureAreasM2(xy, counts, offsets, basis);
  if (areas.size() == listed.size()) {
    for (qsizetype j = 0; j < listed.size(); ++j) out[listed[j]] = areas[j];
    return out;
  }
  // No engine: the local approximation stands in for the ellipsoidal figure only.
  for (qsizetype j = 0; j < listed.size(); ++j) {
    // NaN marks a planar area as unknown, where 0 would read as a measured value;
    // sumPositiveFinite leaves it out of totals.
    out[listed[j]] = basis.isPlanar() ? std::nan("")
                                      : layerPolygonAreaM2(d, QList<int>{indices[listed[j]]}, &src);
  }
  return out;
}

QFuture<Float64Array> computeLayerFeatureAreasM2Async(const LayerData& data, QList<int> indices,
                                                      AreaBasis basis) {
  // The lambda holds its own copy of the layer and the list, so the caller's objects may go away
  // before the work runs.
  return QtConcurrent::run(&workPool(), [data, indices = std::move(indices), basis] {
    return layerFeatureAreasM2(data, indices, basis);
  });
}

QFuture<double> computeLayerPolygonAreaM2Async(const LayerData& data) {
  return QtConcurrent::run(&workPool(), [data] {
    if (!data.isPolygon()) return 0.0;
    QList<int> all(data.featureCount);
    // Lists the features as 0, 1, 2 and so on, the order that the path without copying in
    // layerFeatureAreasM2 asks for.
    std::iota(all.begin(), all.end(), 0);
    return sumPositiveFinite(layerFeatureAreasM2(data, all, AreaBasis::ellipsoidal()));
  });
}

// Calls the engine directly and catches nothing, so a failure reaches the caller through the
// future rather than as an empty array. An empty array here means the layer has no projected
// polygon source.
QFuture<Float64Array> computeLayerFeaturePlanarAreaM2Async(const LayerData& data) {
  if (!isProjectedPolygonLayer(data)) return QtFuture::makeReadyFuture(Float64Array{});
  return QtConcurrent::run(&workPool(), [data] {
    return MivoNative::instance().featurePlanarAreasF64(_layerWgs84XY(data), data.ringCounts,
                                                        data.featureRingOffsets, int(data.epsg));
  });
}

QFuture<Float64Array> computeLayerFeatureGeodesicAreaM2Async(const LayerData& data) {
  if (!data.isPolygon()) return QtFuture::makeReadyFuture(Float64Array{});
  return QtConcurrent::run(&workPool(), [data] {
    return MivoNative::instance().featureGeodesicAreasF64(_layerWgs84XY(data), data.ringCounts,
                                                          data.featureRingOffsets);
  });
}

// Clears the planar total and allows the local fallback, so running it after the exact functions
// would undo their planar result. A zero, negative or non-finite area leaves the layer untouched.
void applyApproximateLayerAreaMetadata(LayerData& d, double areaM2) {
  if (!d.isPolygon() || !std::isfinite(areaM2) || areaM2 <= 0) return;
  d.geodesicAreaM2 = areaM2;
  d.planarAreaM2 = 0;
  d.allowLocalPlanarFallback = true;
}

void applyExactFeatureAreaMetadata(LayerData& d, const Float64Array& geodesicAreas,
                                   const Float64Array& planarAreas) {
  if (!d.isPolygon()) return;
  // The array must have one entry per feature; otherwise, or when nothing in it is positive, the
  // earlier geodesic total stays. The planar part is judged separately.
  if (geodesicAreas.size() == d.featureCount) {
    const double sum = sumPositiveFinite(geodesicAreas);
    if (sum > 0) d.geodesicAreaM2 = sum;
  }
  applySourcePlanarFeatureAreaMetadata(d, planarAreas);
}

void applySourcePlanarFeatureAreaMetadata(LayerData& d, const Float64Array& planarAreas) {
  if (!d.isPolygon() || !d.sourceIsProjected || planarAreas.size() != d.featureCount) return;
  const double sum = sumPositiveFinite(planarAreas);
  if (sum <= 0) return;
  // The three fields change together or not at all. The per-feature array is kept as received,
  // while the total leaves out its non-finite and non-positive entries.
  d.featurePlanarAreaM2 = planarAreas;
  d.planarAreaM2 = sum;
  d.allowLocalPlanarFallback = false;
}

// Returns a new layer and leaves `d` as it is. Coordinates and rings are carried over unchanged;
// only the CRS details and the areas that depend on them are chosen anew.
LayerData layerDataWithMeasurementCrs(const LayerData& d, const LayerCrsSpec& crs,
                                      double geodesicCandidateM2, double planarCandidateM2) {
  // When the chosen CRS is the one the source came in, the planar area kept from the source wins
  // over the candidate. For any other projected CRS the candidate is used if positive and finite,
  // and an unprojected CRS gets 0.
  const bool sourcePlanar = crs.projected && d.originalSourceIsProjected &&
                            d.originalSourceEpsg >= 1 && d.originalSourceEpsg == crs.epsg &&
                            d.originalPlanarAreaM2 > 0;
  double planar = 0;
  if (crs.projected) {
    if (sourcePlanar) {
      planar = d.originalPlanarAreaM2;
    } else if (std::isfinite(planarCandidateM2) && planarCandidateM2 > 0) {
      planar = planarCandidateM2;
    }
  }
  // The ellipsoidal area does not depend on the measurement CRS, so without a usable candidate the
  // layer's present figure still holds.
  const double geodesic = std::isfinite(geodesicCandidateM2) && geodesicCandidateM2 > 0
                              ? geodesicCandidateM2
                              : d.geodesicAreaM2;

  // Per-feature planar areas hold in the CRS they were computed in, which is the layer's
  // current one; under any other CRS they would show wrong figures, so they are dropped.
  const bool sameCrs = crs.epsg >= 1 && crs.epsg == d.epsg;

  LayerDataOptions o;
  o.totalFeatureCount = d.totalFeatureCount;
  o.truncated = d.truncated;
  o.srcFid = d.srcFid;
  o.featurePlanarAreaM2 = sameCrs ? d.featurePlanarAreaM2 : Float64Array{};
  o.geodesicAreaM2 = geodesic;
  o.planarAreaM2 = planar;
  o.sourceIsProjected = crs.projected;
  o.crsName = crs.label;
  o.recommendedAreaMode = crs.recommendedAreaMode;
  o.allowLocalPlanarFallback = d.allowLocalPlanarFallback;
  // The original* values pass through unchanged, so that a later switch back to the source CRS can
  // still find its planar area.
  o.originalSourceEpsg = d.originalSourceEpsg;
  o.originalSourceIsProjected = d.originalSourceIsProjected;
  o.originalCrsName = d.originalCrsName;
  o.originalPlanarAreaM2 = d.originalPlanarAreaM2;
  o.originalRecommendedAreaMode = d.originalRecommendedAreaMode;
  o.srcXY = d.srcXY;
  LayerData out(crs.epsg, d.featureCount, d.geometryType, d.fieldNames, d.xy, d.ringCounts,
                d.ringHoles, d.bounds, d.attrs, d.featureRingOffsets, d.ringVertexOffsets,
                d.featureBboxes, std::move(o));
  // These two are not passed to the constructor, so without these lines the new layer would lose
  // them.
  out.lods = d.lods;
  out.fetchedAttrs = d.fetchedAttrs;
  return out;
}

}  // namespace terrakit
