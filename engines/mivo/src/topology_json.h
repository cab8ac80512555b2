#pragma once
// GeoJSON of the topology checks and repairs: polygon geometries both ways, written and read
// directly from coordinates so that every double reads back to the same value.
#include <nlohmann/json.hpp>

#include "geos_util.h"

namespace mivo::topo {

using Json = nlohmann::ordered_json;

// GeoJSON geometry of a Point, LineString, Polygon, MultiPolygon or a collection of those.
Json geometryJson(const GEOSGeometry* g);
// A "Polygon" or "MultiPolygon" geometry object as GEOS; null for any other geometry, and for
// coordinates that do not make a polygon. Rings are taken as GeoJSON gives them: the first of
// each polygon is its shell.
GeomPtr polygonalFromJson(const Json& geometry);
// A FeatureCollection text; texts that are not UTF-8 are repaired rather than failing.
std::string collectionText(Json features);

}  // namespace mivo::topo
