#pragma once
// Writing flat feature arrays (the layout shared by LayerData and the compact vector record) as
// GeoJSON FeatureCollection text, piece by piece into one buffer: layers can hold millions of
// vertices, so no intermediate JSON objects are built.
#include <QByteArray>
#include <QException>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <string>

#include "core/error.h"
#include "core/typed_arrays.h"

namespace terrakit {

// A GeoJSON text that cannot be read as a layer, or a layer whose arrays cannot be written.
class GeoJsonError : public ErrorOf<GeoJsonError> {
public:
  explicit GeoJsonError(QString message) : ErrorOf(std::move(message), ErrorKind::format) {}
};

enum class GeoJsonGeometryKind { point, line, polygon };

// The features to write. Feature i owns rings [featureRingOffsets[i], featureRingOffsets[i+1]);
// ring vertices follow each other in `lngLat` (pairs) in ring order.
struct FlatFeatureSource {
  const double* lngLat = nullptr;
  qsizetype lngLatSize = 0;  // doubles available at lngLat
  const Uint32Array* ringCounts = nullptr;
  // Hole flag per ring. Rings without an entry count as holes after the first ring of their
  // feature, the reading the hit test uses for such layers.
  const Uint32Array* ringHoles = nullptr;
  const Uint32Array* featureRingOffsets = nullptr;
  int featureCount = 0;
  GeoJsonGeometryKind kind = GeoJsonGeometryKind::polygon;
  const QList<AttrMap>* attrs = nullptr;    // may be shorter than the features: {} for the rest
  const QStringList* fieldNames = nullptr;  // properties are written in this order first
};

// Called after every `every`th feature with (features written, feature count); it may throw to
// stop the writing (a cancel).
using GeoJsonProgress = std::function<void(int written, int total)>;
// For progress told as lines of text.
inline constexpr int kGeoJsonProgressStep = 50000;
// For progress shown as a count: small enough that a slow machine still moves it well within a
// second, large enough that the call costs nothing beside the writing.
inline constexpr int kGeoJsonCountStep = 1000;

// {"type":"FeatureCollection","features":[…]} without spaces. Geometry by kind:
// - polygon: rings grouped by hole flag, a hole joining the part before it and any other ring
//   starting a part; one part gives a Polygon, several a MultiPolygon. Rings are written closed.
// - line: one ring a LineString, several a MultiLineString.
// - point: every vertex of the feature; one a Point, several a MultiPoint.
// A feature without rings (or, for points, vertices) gets "geometry":null.
// Throws GeoJsonError when the arrays do not fit together.
QString writeFeatureCollection(const FlatFeatureSource& source,
                               const GeoJsonProgress& progress = {},
                               int every = kGeoJsonProgressStep);
// The same text as UTF-8 bytes, for a collection handed straight to the engine: a large layer
// then never passes through a UTF-16 copy.
QByteArray writeFeatureCollectionUtf8(const FlatFeatureSource& source,
                                      const GeoJsonProgress& progress = {},
                                      int every = kGeoJsonProgressStep);

// The shortest decimal text that reads back as the same double, whole numbers with ".0"
// (2.0, 0.25, 1e-07); "null" for NaN and infinities, which JSON cannot hold.
void appendGeoJsonNumber(std::string& out, double value);

}  // namespace terrakit
