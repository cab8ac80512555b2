#pragma once
// A compact vector record written as GeoJSON text, for the workers that convert files and
// register layers for spatial SQL.
#include <QString>

#include "core/mivo/compact_vector.h"
#include "features/layers/geojson_writer.h"

namespace terrakit {

// {"type":"FeatureCollection","features":[…]} of the record's features, coordinates as the
// record holds them (longitude, latitude for EPSG 4326). Polygon rings are grouped into
// Polygon/MultiPolygon parts by their hole flags, lines and points keep their types, a feature
// without rings has "geometry":null, and a feature beyond the attribute list gets {}.
// `progress` is called after every 50,000th feature with (features written, feature count).
// Throws GeoJsonError when the record's arrays do not fit together.
QString compactToGeoJson(const CompactVector& cv, const GeoJsonProgress& progress = {});
// The same text as UTF-8 bytes (for the engine).
QByteArray compactToGeoJsonUtf8(const CompactVector& cv, const GeoJsonProgress& progress = {});

}  // namespace terrakit
