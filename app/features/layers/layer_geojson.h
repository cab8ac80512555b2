#pragma once
// GeoJSON FeatureCollection text in WGS 84 to and from LayerData, and the empty polygon layer
// of a new layer. Geometry operations, repairs and the assistant's result layers exchange
// geometry this way.
#include <QString>

#include <utility>

#include "core/json.h"
#include "core/typed_arrays.h"
#include "features/layers/geojson_writer.h"
#include "features/layers/layer_data.h"

namespace terrakit {

struct LayerCrsSpec;

// A layer read from GeoJSON (EPSG 4326) and the unchanged longitude/latitude of every vertex,
// parallel to its `xy`; the same array is the data's `srcXY`.
using GeoJsonLayer = std::pair<LayerData, Float64Array>;

// Any geometry kind. Point/MultiPoint give one part of one ring, LineString one ring,
// MultiLineString a ring per line, Polygon a ring per GeoJSON ring and MultiPolygon one feature
// per polygon. The layer kind is that of the first accepted feature ("Polygon" without any);
// rings after the first of a part are holes in a polygon layer. Property values become text
// (null: empty text). Throws GeoJsonError on text that is not JSON or of the wrong shape.
GeoJsonLayer geoJsonToLayerDataAny(const QString& geoJson);

// Polygons and MultiPolygons only; every other geometry is skipped. Always a polygon layer.
GeoJsonLayer geoJsonToLayerData(const QString& geoJson);
// The same from the document already read.
GeoJsonLayer geoJsonToLayerData(const Json& doc);

// The layer as GeoJSON from its float64 source coordinates (`srcXY`), or from the Mercator
// vertices when it has none. Polygon rings are grouped into Polygon/MultiPolygon parts by their
// hole flags; line and point layers are written as lines and points. `progress` hears every
// kGeoJsonCountStep features written; what it throws (a cancel) stops the writing.
QString layerDataToGeoJson(const LayerData& data, const GeoJsonProgress& progress = {});

// The same from the given longitude/latitude array (2 per vertex, parallel to `xy`). Throws
// GeoJsonError when the array is shorter than the layer's vertices.
QString geoJsonFromSrc(const LayerData& data, const Float64Array& lngLat);

// The empty polygon layer of a new layer in the chosen CRS, with the single field "id".
LayerData buildPolygonLayerData(const LayerCrsSpec& crs);

}  // namespace terrakit
