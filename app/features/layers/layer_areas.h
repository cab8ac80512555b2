#pragma once
// Polygon areas of a layer: the local approximation, the engine's exact per-feature areas, the
// back-fill of a layer's area facts and the copy of a layer under another measurement CRS.
// All areas are square metres.
#include <QFuture>
#include <QList>

#include <optional>

#include "core/typed_arrays.h"
#include "features/layers/layer_data.h"

namespace terrakit {

struct LayerCrsSpec;

// The basis of an area figure: the ellipsoidal area on WGS 84, or the planar area in a
// projected coordinate system named by its EPSG code. The measurement CRS of a layer chooses
// the basis; the figure of one basis is the same wherever it is shown.
struct AreaBasis {
  int planarEpsg = 0;  // 0: ellipsoidal

  static AreaBasis ellipsoidal() { return {}; }
  static AreaBasis planarIn(int epsg) { return {epsg}; }
  bool isPlanar() const { return planarEpsg > 0; }
  bool operator==(const AreaBasis&) const = default;
};

// The basis of a layer's planar figure (`planar`) or of its ellipsoidal one: planar in the
// layer's measurement CRS when that is projected and has an EPSG code, else ellipsoidal.
AreaBasis layerAreaBasis(const LayerData& data, bool planar);

// The one area function of the workbench: one area in m² per feature of polygons given as
// float64 longitude/latitude rings (flat pairs, ring vertex counts, feature ring offsets), from
// the engine: the WGS 84 geodesic polygon area, or the shoelace area after PROJ's
// transformation into the planar basis. Holes are found by nesting. Empty when the engine
// cannot answer (no engine, a basis that is not projected, inconsistent arrays). Runs on the
// calling thread with its engine binding.
Float64Array polygonFeatureAreasM2(const Float64Array& lngLat, const Uint32Array& ringCounts,
                                   const Uint32Array& featureRingOffsets, AreaBasis basis);

// The areas of the listed features of a polygon layer, one per listed index (0 for an index
// out of range), on its float64 coordinates. Without the engine, ellipsoidal figures fall back
// to the local approximation and planar ones are NaN. Empty for a non-polygon layer.
Float64Array layerFeatureAreasM2(const LayerData& data, const QList<int>& indices, AreaBasis basis);

// Local area in m²: a spherical equirectangular approximation per ring, holes subtracted,
// never negative; 0 for a non-polygon layer. `featureIndices` limits it to those features
// (invalid indices ignored, repeats counted again). Longitudes/latitudes come from `srcXY` when
// it matches the vertex count, else from the Mercator vertices.
double layerPolygonAreaM2(const LayerData& data,
                          const std::optional<QList<int>>& featureIndices = std::nullopt,
                          const Float64Array* srcXY = nullptr);

// layerFeatureAreasM2 on a background worker with its own engine binding.
QFuture<Float64Array> computeLayerFeatureAreasM2Async(const LayerData& data, QList<int> indices,
                                                      AreaBasis basis);

// The ellipsoidal area of all features, on a background worker: the engine's exact figure, the
// local approximation only without the engine.
QFuture<double> computeLayerPolygonAreaM2Async(const LayerData& data);
// Per-feature planar areas in the layer's CRS `epsg` from the engine, on a background worker;
// empty at once unless the layer is a projected polygon layer with an EPSG code.
QFuture<Float64Array> computeLayerFeaturePlanarAreaM2Async(const LayerData& data);
// Per-feature ellipsoidal areas from the engine, on a background worker; empty at once for
// non-polygon layers.
QFuture<Float64Array> computeLayerFeatureGeodesicAreaM2Async(const LayerData& data);

// Float64 longitude/latitude of the layer's vertices as the engine receives them: the
// float64 source coordinates when the layer has them, else the Mercator vertices converted.
Float64Array _layerWgs84XY(const LayerData& data);

// Sum of the finite entries > 0.
double sumPositiveFinite(const Float64Array& values);

// For a polygon layer and a finite area > 0: the area becomes the ellipsoidal total, the
// planar total is cleared and the local planar fallback allowed.
void applyApproximateLayerAreaMetadata(LayerData& data, double areaM2);
// Takes exact per-feature ellipsoidal areas (when there is one per feature) and then the
// planar ones through applySourcePlanarFeatureAreaMetadata.
void applyExactFeatureAreaMetadata(LayerData& data, const Float64Array& geodesicAreas,
                                   const Float64Array& planarAreas);
// Takes per-feature planar areas of a projected polygon layer when there is one per feature
// and their positive sum is > 0.
void applySourcePlanarFeatureAreaMetadata(LayerData& data, const Float64Array& planarAreas);

// A copy of `data` measured in `crs`: shares the geometry arrays, takes the CRS facts from
// `crs` and the totals from the source or the candidates. Per-feature planar areas survive only
// when `crs` is the CRS they were computed in.
LayerData layerDataWithMeasurementCrs(const LayerData& data, const LayerCrsSpec& crs,
                                      double geodesicCandidateM2, double planarCandidateM2);

}  // namespace terrakit
