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
#include <QMap>
#include <QString>

#include "core/json.h"

namespace terrakit {

// EPSG code of the UTM zone of a position: 326zz north of the equator (the equator included),
// 327zz south of it; zones are clamped to 1..60.
int utmEpsgFor(double longitude, double latitude);

// {"count","utm_epsg","is_polygon","is_line","area_m2","area_ha","area_mu","length_m"} of the
// whole collection, areas and lengths in metres; {"count":0,"area_m2":0,"length_m":0} for an
// empty one.
QFuture<QString> measureGeoJsonAsync(const QString& collection);
// "area_m2" and "length_m" of the collection, as reals.
QFuture<QMap<QString, double>> measureSingleAsync(const QString& collection);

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

}  // namespace terrakit
