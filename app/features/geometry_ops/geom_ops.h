#pragma once
// Geometry operations on GeoJSON for the editor and the assistant's map operations.
//
// Every entry takes GeoJSON text in WGS 84 (a JSON object whose "features" holds the features)
// and plain values, copies them into a task on the shared work pool and returns a future at
// once. The task uses its thread's engine binding; the result is GeoJSON text
// {"type":"FeatureCollection","features":[...]} or a small record. Input that is not a JSON
// object, or a "features" value that is neither null nor a list, fails the future with a
// MivoError; so does an engine failure that the operation does not guard.
#include <QFuture>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

#include "core/json.h"
#include "features/layers/layer_areas.h"

namespace terrakit {

class LayerData;

// EPSG code of the UTM zone of a position: 326zz north of the equator (the equator included),
// 327zz south of it; zones are clamped to 1..60.
int utmEpsgFor(double longitude, double latitude);

// {"count","utm_epsg","is_polygon","is_line","area_m2","area_ha","area_mu","length_m"} of the
// whole collection, areas and lengths in metres; {"count":0,"area_m2":0,"length_m":0} for an
// empty one.
QFuture<QString> measureGeoJsonAsync(const QString& collection);
// The same with the areas (and, for a planar basis, the lengths) on `basis`, the figure the
// status bar shows for a layer measured on it; the answer adds "area_epsg" (0: the ellipsoid)
// and "area_basis", the basis in words.
QFuture<QString> measureGeoJsonAsync(const QString& collection, AreaBasis basis);
// "area_m2" and "length_m" of the collection, as reals: in the UTM zone of the data, or on
// `basis` when one is given.
QFuture<QMap<QString, double>> measureSingleAsync(const QString& collection,
                                                  std::optional<AreaBasis> basis = std::nullopt);

// One feature carrying `properties`: the union of every geometry; the empty collection when
// no geometry converts.
QFuture<QString> unionFeaturesAsync(const QString& collection, const Json& properties);
// The engine's clip and erase of the targets by the polygons of the second collection; each
// result feature keeps its target's properties.
QFuture<QString> clipGeoJsonAsync(const QString& targets, const QString& clipPolygons);
QFuture<QString> eraseAsync(const QString& targets, const QString& eraserPolygons);
// The targets cut by the first cutter feature: "split_poly", "split_line", "difference",
// "intersection" or "union". Each result carries its target's properties with "_idx" as the
// last key (null when the target had none).
QFuture<QString> cutterOpAsync(const QString& targets, const QString& cutters,
                               const QString& operation);
// The first new geometry minus the union of the existing ones, with empty properties.
QFuture<QString> subtractExistingAsync(const QString& newFeatures, const QString& existingFeatures);

// Every feature grown (or shrunk, for a negative distance) by `distanceM` metres, in the UTM
// zone of the data or, where that reprojection is unavailable, in a local metric frame.
// Cap and join codes: 1 round, 2 flat/mitre, 3 square/bevel.
QFuture<QString> bufferGeoJsonAsync(const QString& collection, bool dissolve, double distanceM,
                                    int capStyle = 1, int joinStyle = 1);

struct MakeValidResult {
  QString geoJson;
  int inputCount = 0;
  int outputCount = 0;
  int invalidCount = 0;
  int repairedCount = 0;
  int failedCount = 0;
};

// Every feature checked and the invalid ones repaired; one output feature per input feature.
QFuture<MakeValidResult> makeValidGeoJsonAsync(const QString& collection);

// The neighbours grown into the strip that a target gave up when it shrank from `unshrunk` to
// `shrunk` by `distanceM` metres: the neighbour with the longest shared border first, each
// later one taking what is left within its reach. Neighbours that gain nothing are absent.
QFuture<QString> assignShrinkGapToNeighborsAsync(const QString& neighbours, const QString& shrunk,
                                                 const QString& unshrunk, double distanceM);

// --- analysis ----------------------------------------------------------------------------------

// Tests every feature of `a` with `predicate` ("intersects", "contains", "within", "touches",
// "crosses", "overlaps", "equals", "disjoint", "covers", "covered_by"; any other name matches
// nothing) against the union of all features of `b`:
// {"matched","total","predicate","matched_indices" (the first `maxListed` positions, all of them
// when `maxListed` is negative)}. When `b` has no convertible geometry:
// {"matched":0,"total":0,"predicate":...} without reading `a`.
constexpr int kRelateListedIndices = 200;
QFuture<QString> spatialRelateAsync(const QString& a, const QString& b, const QString& predicate,
                                    int maxListed = kRelateListedIndices);
// One feature {"op": operation} holding the union of `a` combined with the union of `b` by
// "intersection", "union", "difference" (= "erase") or "sym_difference"; the empty collection
// when either side has no geometry, the name is unknown or the engine fails.
QFuture<QString> overlayGeoJsonAsync(const QString& a, const QString& b, const QString& operation);

// Adjacent or intersecting polygons merged: all together when `field` is none or empty, else
// group by group on the field's value text (a missing or null value groups under ""), each result
// carrying only {field: key}. A group whose merge fails fails the call.
QFuture<QString> dissolveGeoJsonAsync(const QString& collection,
                                      const std::optional<QString>& field);

struct VertexOptimizationResult {
  QString geoJson;
  int inputVertices = 0;
  int outputVertices = 0;
  int changedFeatures = 0;
};

// Repeated and near-repeated positions (within `toleranceM` metres of the last kept one) and
// runs of positions that fit a band `toleranceM` wide around the segment replacing them removed
// from every line and polygon. A ring with an area never comes out flat, turned over or, for a
// valid polygon, invalid: such a ring or feature keeps its vertices.
QFuture<VertexOptimizationResult> optimizeVerticesGeoJsonAsync(const QString& collection,
                                                               double toleranceM);

// Every feature's geometry replaced by its "boundary", "centroid", "point_on_surface" or
// "convex_hull", properties kept; features that fail are left out.
QFuture<QString> convertGeometryGeoJsonAsync(const QString& collection, const QString& mode);
// Every feature of `a`, with the properties of the first feature of `b` (in b's order) that
// matches `predicate` copied as "b_" + name (only `fields` when it is not empty);
// {"type","features","matched"}.
QFuture<QString> spatialJoinGeoJsonAsync(const QString& a, const QString& b,
                                         const QString& predicate, const QStringList& fields);
// Polygons smaller than `maxAreaM2` merged into the larger neighbour sharing the longest
// border with them; {"type","features","eliminated"}, large polygons first, then the small
// ones that stay, then features that could not be measured, unchanged.
QFuture<QString> eliminateGeoJsonAsync(const QString& collection, double maxAreaM2);

// The engine's split of the targets by the cutter polygons.
QFuture<QString> splitByLayerAsync(const QString& targets, const QString& cutters);
// Every overlap of an earlier and a later feature with a positive area:
// {"from": earlier class, "to": later class, "area_m2"}.
QFuture<QString> changeDetectionGeoJsonAsync(const QString& earlier, const QString& later,
                                             const QString& classField);

struct CoordRings {
  QList<int> indices;                 // input group of each ring
  QList<QList<QList<double>>> rings;  // closed rings of [x, y]
  int skipped = 0;                    // groups with fewer than 3 points
};
using CoordRing = QList<QList<double>>;

// Closed rings from groups of points; groups of fewer than 3 usable points are counted as
// skipped.
CoordRings prepareCoordRings(const QList<QList<QList<double>>>& groups);
// The rings brought from `sourceEpsg` to WGS 84, one entry per input ring; a ring that fails
// comes back empty in its place.
QFuture<QList<CoordRing>> transformPolygonsAsync(const QList<CoordRing>& rings, int sourceEpsg);

// The outlines of the polygons of a vector file as lines: only exterior outlines not lying
// inside larger ones (`exteriorOnly`), or the complete boundaries with holes.
QFuture<QString> extractOutlineLineGeoJsonAsync(const QString& sourcePath, bool exteriorOnly);
// The same for the polygons of a FeatureCollection in WGS 84, a layer as it is in memory;
// features that are not polygons are left out.
QFuture<QString> extractOutlineLineFromGeoJsonAsync(const QString& collection, bool exteriorOnly);
// The conversion behind it, with the engine steps passed in.
using TextStep = std::function<QString(const QString&)>;
QString boundaryPolygonGeoJsonToOutlineLineGeoJson(const QString& boundaryCollection,
                                                   const TextStep& boundary, bool exteriorOnly,
                                                   const TextStep& geometryToWkt,
                                                   const TextStep& wktToGeometry);

// The "area_m2" of each collection that `collectionAt` writes for 0 .. count-1, each measured
// as measureGeoJsonAsync measures it (in the UTM zone of its own box centre, or on `basis`),
// all in one task on the work pool: the texts are written there too, one at a time.
QFuture<QList<double>> measureGeoJsonAreasAsync(int count, std::function<QString(int)> collectionAt,
                                                std::optional<AreaBasis> basis = std::nullopt);

// The same areas for groups of features of a polygon layer (indices into its features), read
// from its float64 coordinates through the engine's array entry: each group in the UTM zone
// of the box centre of its own vertices, the groups of one zone in one engine call. Where the
// engine lacks that entry, or for a layer without polygons, each group is written by
// `collectionAt` and measured as above. One task on the work pool. With `basis` each group is
// the sum of its features' areas on that basis, the figures of the status bar.
QFuture<QList<double>> measureLayerGroupsAsync(const LayerData& data, QList<QList<int>> groups,
                                               std::function<QString(int)> collectionAt,
                                               std::optional<AreaBasis> basis = std::nullopt);

}  // namespace terrakit
