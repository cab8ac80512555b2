/*
 * Turns GEOS geometries into GeoJSON objects, and GeoJSON polygons back into GEOS. Writing
 * dispatches on the GEOS type and copies coordinates ring by ring, recursing into collections.
 * Reading parses the rings to plain points first, then hands shell and holes to makePolygon. A
 * reader has two failures to expect: a malformed position throws std::invalid_argument, while a
 * wrong type or too few points gives null.
 */
#include "topology_json.h"

#include <stdexcept>

#include "topology_layer.h"

namespace mivo::topo {

namespace {

Json position(double x, double y) { return Json::array({x, y}); }

Json sequenceJson(const GEOSCoordSequence* seq) {
  GEOSContextHandle_t h = geosContext();
  unsigned size = 0;
  GEOSCoordSeq_getSize_r(h, seq, &size);
  Json out = Json::array();
  for (unsigned i = 0; i < size; ++i) {
    double x = 0, y = 0;
    GEOSCoordSeq_getXY_r(h, seq, i, &x, &y);
    out.push_back(position(x, y));
  }
  return out;
}

// The shell goes first and the holes after it, the order in which polygonFromJson reads them back.
Json polygonCoordinates(const GEOSGeometry* p) {
  GEOSContextHandle_t h = geosContext();
  Json rings = Json::array();
  rings.push_back(sequenceJson(GEOSGeom_getCoordSeq_r(h, GEOSGetExteriorRing_r(h, p))));
  const int holes = GEOSGetNumInteriorRings_r(h, p);
  for (int i = 0; i < holes; ++i)
    rings.push_back(sequenceJson(GEOSGeom_getCoordSeq_r(h, GEOSGetInteriorRingN_r(h, p, i))));
  return rings;
}

// Keeps the closing point if the ring has one; makeRing closes only rings that lack it. Numbers
// after the second in a position, such as a height, are ignored.
std::vector<Pt> ringFromJson(const Json& ring) {
  if (!ring.is_array()) throw std::invalid_argument("ring is not an array");
  std::vector<Pt> pts;
  pts.reserve(ring.size());
  for (const Json& pos : ring) {
    if (!pos.is_array() || pos.size() < 2 || !pos[0].is_number() || !pos[1].is_number())
      throw std::invalid_argument("bad position");
    pts.push_back({pos[0].get<double>(), pos[1].get<double>()});
  }
  return pts;
}

GeomPtr polygonFromJson(const Json& rings) {
  if (!rings.is_array() || rings.empty()) return nullptr;
  std::vector<std::vector<Pt>> parsed;
  for (const Json& r : rings) parsed.push_back(ringFromJson(r));
  std::vector<const std::vector<Pt>*> holes;
  // The pointers aim into `parsed`, which no longer grows here. Three points is only a first
  // filter: a hole A, B, A passes it, but is already closed with fewer than four positions, so
  // makePolygon drops it.
  for (size_t i = 1; i < parsed.size(); ++i)
    if (parsed[i].size() >= 3) holes.push_back(&parsed[i]);
  if (parsed[0].size() < 3) return nullptr;
  return makePolygon(parsed[0], holes);
}

}  // namespace

Json geometryJson(const GEOSGeometry* g) {
  GEOSContextHandle_t h = geosContext();
  switch (GEOSGeomTypeId_r(h, g)) {
    case GEOS_POINT: {
      double x = 0, y = 0;
      GEOSGeomGetX_r(h, g, &x);
      GEOSGeomGetY_r(h, g, &y);
      return Json{{"type", "Point"}, {"coordinates", position(x, y)}};
    }
    case GEOS_LINESTRING:
    case GEOS_LINEARRING:
      return Json{{"type", "LineString"},
                  {"coordinates", sequenceJson(GEOSGeom_getCoordSeq_r(h, g))}};
    case GEOS_POLYGON:
      return Json{{"type", "Polygon"}, {"coordinates", polygonCoordinates(g)}};
    case GEOS_MULTIPOLYGON: {
      Json parts = Json::array();
      const int n = GEOSGetNumGeometries_r(h, g);
      for (int i = 0; i < n; ++i) parts.push_back(polygonCoordinates(GEOSGetGeometryN_r(h, g, i)));
      return Json{{"type", "MultiPolygon"}, {"coordinates", std::move(parts)}};
    }
    // The remaining multi types also end here, so a MultiLineString is written as a
    // GeometryCollection of LineStrings.
    default: {
      Json members = Json::array();
      const int n = GEOSGetNumGeometries_r(h, g);
      for (int i = 0; i < n; ++i) members.push_back(geometryJson(GEOSGetGeometryN_r(h, g, i)));
      return Json{{"type", "GeometryCollection"}, {"geometries", std::move(members)}};
    }
  }
}

GeomPtr polygonalFromJson(const Json& geometry) {
  if (!geometry.is_object()) return nullptr;
  const auto type = geometry.value("type", std::string());
  auto coords = geometry.find("coordinates");
  if (coords == geometry.end()) return nullptr;
  if (type == "Polygon") return polygonFromJson(*coords);
  if (type != "MultiPolygon" || !coords->is_array()) return nullptr;
  std::vector<GeomPtr> polys;
  // A part that gives null is left out and the others are kept, but a malformed position in one
  // part throws and loses the whole geometry.
  for (const Json& part : *coords) {
    if (GeomPtr p = polygonFromJson(part)) polys.push_back(std::move(p));
  }
  if (polys.empty()) return nullptr;
  return collect(GEOS_MULTIPOLYGON, std::move(polys));
}

std::string collectionText(Json features) {
  Json fc{{"type", "FeatureCollection"}, {"features", std::move(features)}};
  // An indent of -1 writes compact text on one line. The default error handler would throw on
  // invalid UTF-8; this one substitutes the replacement character.
  return fc.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace mivo::topo
