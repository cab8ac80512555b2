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

// Local area in m²: a spherical equirectangular approximation per ring, holes subtracted,
// never negative; 0 for a non-polygon layer. `featureIndices` limits it to those features
// (invalid indices ignored, repeats counted again). Longitudes/latitudes come from `srcXY` when
// it matches the vertex count, else from the Mercator vertices.
double layerPolygonAreaM2(const LayerData& data,
                          const std::optional<QList<int>>& featureIndices = std::nullopt,
                          const Float64Array* srcXY = nullptr);

// The same over all features, on a background worker.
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
