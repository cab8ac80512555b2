#include "geos_util.h"

#include "cancel.h"

#include <charconv>
#include <cmath>
#include <nlohmann/json.hpp>

namespace mivo {
namespace {

// This thread's readers and writer; built after (and so destroyed before) the GEOS context.
struct GeosIo {
  GEOSContextHandle_t h = geosContext();
  GEOSWKTReader* wktReader = GEOSWKTReader_create_r(h);
  GEOSGeoJSONReader* jsonReader = GEOSGeoJSONReader_create_r(h);
  GEOSGeoJSONWriter* jsonWriter = GEOSGeoJSONWriter_create_r(h);
  ~GeosIo() {
    GEOSWKTReader_destroy_r(h, wktReader);
    GEOSGeoJSONReader_destroy_r(h, jsonReader);
    GEOSGeoJSONWriter_destroy_r(h, jsonWriter);
  }
};

GeosIo& io() {
  thread_local GeosIo instance;
  return instance;
}

void appendNumber(std::string& out, double v) {
  char buf[32];
  auto res = std::to_chars(buf, buf + sizeof(buf), v);
  out.append(buf, res.ptr);
}

void appendSequence(std::string& out, const GEOSCoordSequence* seq, bool z) {
  GEOSContextHandle_t h = geosContext();
  unsigned int size = 0;
  GEOSCoordSeq_getSize_r(h, seq, &size);
  out += '(';
  for (unsigned int i = 0; i < size; ++i) {
    double x = 0, y = 0, zv = 0;
    if (z) {
      GEOSCoordSeq_getXYZ_r(h, seq, i, &x, &y, &zv);
    } else {
      GEOSCoordSeq_getXY_r(h, seq, i, &x, &y);
    }
    if (i) out += ", ";
    appendNumber(out, x);
    out += ' ';
    appendNumber(out, y);
    if (z) {
      out += ' ';
      appendNumber(out, zv);
    }
  }
  out += ')';
}

void appendBody(std::string& out, const GEOSGeometry* g, bool z);

void appendPolygonBody(std::string& out, const GEOSGeometry* g, bool z) {
  GEOSContextHandle_t h = geosContext();
  out += '(';
  appendSequence(out, GEOSGeom_getCoordSeq_r(h, GEOSGetExteriorRing_r(h, g)), z);
  const int holes = GEOSGetNumInteriorRings_r(h, g);
  for (int i = 0; i < holes; ++i) {
    out += ", ";
    appendSequence(out, GEOSGeom_getCoordSeq_r(h, GEOSGetInteriorRingN_r(h, g, i)), z);
  }
  out += ')';
}

// The text after the type name: "EMPTY" or the parenthesised coordinates.
void appendBody(std::string& out, const GEOSGeometry* g, bool z) {
  GEOSContextHandle_t h = geosContext();
  if (GEOSisEmpty_r(h, g) == 1) {
    out += "EMPTY";
    return;
  }
  const int type = GEOSGeomTypeId_r(h, g);
  switch (type) {
    case GEOS_POINT:
    case GEOS_LINESTRING:
    case GEOS_LINEARRING:
      appendSequence(out, GEOSGeom_getCoordSeq_r(h, g), z);
      return;
    case GEOS_POLYGON:
      appendPolygonBody(out, g, z);
      return;
    default: {
      out += '(';
      const int n = GEOSGetNumGeometries_r(h, g);
      for (int i = 0; i < n; ++i) {
        const GEOSGeometry* part = GEOSGetGeometryN_r(h, g, i);
        if (i) out += ", ";
        if (type == GEOS_GEOMETRYCOLLECTION) {
          out += writeWkt(part);
        } else {
          appendBody(out, part, z);
        }
      }
      out += ')';
    }
  }
}

const char* typeName(int type) {
  switch (type) {
    case GEOS_POINT:
      return "POINT";
    case GEOS_LINESTRING:
      return "LINESTRING";
    case GEOS_LINEARRING:
      return "LINEARRING";
    case GEOS_POLYGON:
      return "POLYGON";
    case GEOS_MULTIPOINT:
      return "MULTIPOINT";
    case GEOS_MULTILINESTRING:
      return "MULTILINESTRING";
    case GEOS_MULTIPOLYGON:
      return "MULTIPOLYGON";
    default:
      return "GEOMETRYCOLLECTION";
  }
}

void collectDimension(const GEOSGeometry* g, int dim, std::vector<GeomPtr>& out) {
  GEOSContextHandle_t h = geosContext();
  const int type = GEOSGeomTypeId_r(h, g);
  if (type >= GEOS_MULTIPOINT) {
    const int n = GEOSGetNumGeometries_r(h, g);
    for (int i = 0; i < n; ++i) collectDimension(GEOSGetGeometryN_r(h, g, i), dim, out);
    return;
  }
  if (GEOSisEmpty_r(h, g) == 1) return;
  const int partDim = type == GEOS_POINT ? 0 : type == GEOS_POLYGON ? 2 : 1;
  if (partDim != dim) return;
  if (type == GEOS_LINEARRING) {
    // A bare ring counts as a line.
    GEOSCoordSequence* seq = GEOSCoordSeq_clone_r(h, GEOSGeom_getCoordSeq_r(h, g));
    if (GEOSGeometry* line = GEOSGeom_createLineString_r(h, seq)) out.push_back(own(line));
    return;
  }
  out.push_back(clone(g));
}

bool sequenceIsFinite(const GEOSCoordSequence* seq) {
  GEOSContextHandle_t h = geosContext();
  unsigned int size = 0;
  if (!seq || !GEOSCoordSeq_getSize_r(h, seq, &size)) return false;
  for (unsigned int i = 0; i < size; ++i) {
    double x = 0, y = 0;
    if (!GEOSCoordSeq_getXY_r(h, seq, i, &x, &y) || !std::isfinite(x) || !std::isfinite(y))
      return false;
  }
  return true;
}

// Whether every vertex of the geometry has finite x and y. GEOS's algorithms are not made for
// NaN or infinite coordinates (some loop without end on them), so such geometries are refused
// as unreadable.
bool coordinatesAreFinite(const GEOSGeometry* g) {
  GEOSContextHandle_t h = geosContext();
  if (GEOSisEmpty_r(h, g) == 1) return true;
  switch (GEOSGeomTypeId_r(h, g)) {
    case GEOS_POINT:
    case GEOS_LINESTRING:
    case GEOS_LINEARRING:
      return sequenceIsFinite(GEOSGeom_getCoordSeq_r(h, g));
    case GEOS_POLYGON: {
      if (!sequenceIsFinite(GEOSGeom_getCoordSeq_r(h, GEOSGetExteriorRing_r(h, g)))) return false;
      const int holes = GEOSGetNumInteriorRings_r(h, g);
      for (int i = 0; i < holes; ++i)
        if (!sequenceIsFinite(GEOSGeom_getCoordSeq_r(h, GEOSGetInteriorRingN_r(h, g, i))))
          return false;
      return true;
    }
    default: {
      const int n = GEOSGetNumGeometries_r(h, g);
      for (int i = 0; i < n; ++i)
        if (!coordinatesAreFinite(GEOSGetGeometryN_r(h, g, i))) return false;
      return true;
    }
  }
}

// A geometry just read, or null when it holds a non-finite coordinate.
GeomPtr finiteOnly(GEOSGeometry* g) {
  GeomPtr out = own(g);
  if (out && !coordinatesAreFinite(out.get())) return nullptr;
  return out;
}

}  // namespace

void GeomDeleter::operator()(GEOSGeometry* g) const noexcept {
  if (g) GEOSGeom_destroy_r(geosContext(), g);
}

void PreparedDeleter::operator()(const GEOSPreparedGeometry* g) const noexcept {
  if (g) GEOSPreparedGeom_destroy_r(geosContext(), g);
}

bool nestingWithin(std::string_view text, int limit) {
  int depth = 0;
  bool inString = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (inString) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        inString = false;
      }
      continue;
    }
    switch (c) {
      case '"':
        inString = true;
        break;
      case '[':
      case '{':
      case '(':
        if (++depth > limit) return false;
        break;
      case ']':
      case '}':
      case ')':
        --depth;
        break;
      default:
        break;
    }
  }
  return true;
}

GeomPtr readWkt(const char* wkt) {
  if (!wkt || !*wkt || !nestingWithin(wkt)) return nullptr;
  return finiteOnly(GEOSWKTReader_read_r(io().h, io().wktReader, wkt));
}

GeomPtr readGeoJson(std::string_view geojson) {
  if (geojson.empty() || !nestingWithin(geojson)) return nullptr;
  const std::string text(geojson);
  return finiteOnly(GEOSGeoJSONReader_readGeometry_r(io().h, io().jsonReader, text.c_str()));
}

std::string writeWkt(const GEOSGeometry* g) {
  GEOSContextHandle_t h = geosContext();
  const bool z = GEOSHasZ_r(h, g) == 1;
  std::string out = typeName(GEOSGeomTypeId_r(h, g));
  out += z ? " Z " : " ";
  appendBody(out, g, z);
  return out;
}

std::string writeGeoJson(const GEOSGeometry* g) {
  char* text = GEOSGeoJSONWriter_writeGeometry_r(io().h, io().jsonWriter, g, -1);
  if (!text) throw std::runtime_error("GeoJSON writer failed");
  std::string out(text);
  GEOSFree_r(io().h, text);
  return out;
}

void appendJsonNumber(std::string& out, double v) {
  char buf[64];
  char* end = nlohmann::detail::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, end);
}

namespace {

// A ring as [[x,y],...]; false when it has no position or a non-finite one.
bool appendJsonRing(std::string& out, const GEOSGeometry* ring) {
  GEOSContextHandle_t h = geosContext();
  const GEOSCoordSequence* seq = GEOSGeom_getCoordSeq_r(h, ring);
  unsigned int size = 0;
  if (!seq || !GEOSCoordSeq_getSize_r(h, seq, &size) || size == 0) return false;
  out += '[';
  for (unsigned int i = 0; i < size; ++i) {
    double x = 0, y = 0;
    if (!GEOSCoordSeq_getXY_r(h, seq, i, &x, &y) || !std::isfinite(x) || !std::isfinite(y))
      return false;
    if (i) out += ',';
    out += '[';
    appendJsonNumber(out, x);
    out += ',';
    appendJsonNumber(out, y);
    out += ']';
  }
  out += ']';
  return true;
}

bool appendJsonPolygon(std::string& out, const GEOSGeometry* polygon) {
  GEOSContextHandle_t h = geosContext();
  out += '[';
  if (!appendJsonRing(out, GEOSGetExteriorRing_r(h, polygon))) return false;
  const int holes = GEOSGetNumInteriorRings_r(h, polygon);
  for (int k = 0; k < holes; ++k) {
    out += ',';
    if (!appendJsonRing(out, GEOSGetInteriorRingN_r(h, polygon, k))) return false;
  }
  out += ']';
  return true;
}

// Non-empty polygons and multipolygons; false (with `out` partly written) for anything else.
bool appendPolygonalGeoJson(std::string& out, const GEOSGeometry* g) {
  GEOSContextHandle_t h = geosContext();
  const int type = GEOSGeomTypeId_r(h, g);
  if (type == GEOS_POLYGON) {
    if (GEOSisEmpty_r(h, g) != 0) return false;
    out += R"({"type":"Polygon","coordinates":)";
    if (!appendJsonPolygon(out, g)) return false;
    out += '}';
    return true;
  }
  if (type != GEOS_MULTIPOLYGON) return false;
  const int n = GEOSGetNumGeometries_r(h, g);
  if (n <= 0) return false;
  out += R"({"type":"MultiPolygon","coordinates":[)";
  for (int i = 0; i < n; ++i) {
    const GEOSGeometry* part = GEOSGetGeometryN_r(h, g, i);
    if (GEOSisEmpty_r(h, part) != 0) return false;
    if (i) out += ',';
    if (!appendJsonPolygon(out, part)) return false;
  }
  out += "]}";
  return true;
}

}  // namespace

void appendGeoJson(std::string& out, const GEOSGeometry* g) {
  const size_t start = out.size();
  if (appendPolygonalGeoJson(out, g)) return;
  out.resize(start);
  out += writeGeoJson(g);
}

GeomPtr clone(const GEOSGeometry* g) { return own(GEOSGeom_clone_r(geosContext(), g)); }

std::vector<GeomPtr> parts(const GEOSGeometry* g) {
  GEOSContextHandle_t h = geosContext();
  std::vector<GeomPtr> out;
  if (GEOSGeomTypeId_r(h, g) < GEOS_MULTIPOINT) {
    out.push_back(clone(g));
    return out;
  }
  const int n = GEOSGetNumGeometries_r(h, g);
  for (int i = 0; i < n; ++i) out.push_back(clone(GEOSGetGeometryN_r(h, g, i)));
  return out;
}

GeomPtr collect(int type, std::vector<GeomPtr> geoms) {
  GEOSContextHandle_t h = geosContext();
  std::vector<GEOSGeometry*> raw;
  raw.reserve(geoms.size());
  for (auto& g : geoms) raw.push_back(g.get());
  GEOSGeometry* result =
      GEOSGeom_createCollection_r(h, type, raw.data(), static_cast<unsigned int>(raw.size()));
  // The collection owns its parts only when it was made.
  if (result)
    for (auto& g : geoms) (void)g.release();
  return own(result);
}

GeomPtr partsOfDimension(const GEOSGeometry* g, int dim) {
  std::vector<GeomPtr> found;
  collectDimension(g, dim, found);
  if (found.empty()) return nullptr;
  const int type = dim == 0 ? GEOS_MULTIPOINT : dim == 1 ? GEOS_MULTILINESTRING : GEOS_MULTIPOLYGON;
  return collect(type, std::move(found));
}

GeomPtr polygonalPart(const GEOSGeometry* g) { return partsOfDimension(g, 2); }

GeomPtr linework(const GEOSGeometry* g) {
  GEOSContextHandle_t h = geosContext();
  std::vector<GeomPtr> lines;
  if (GeomPtr polys = partsOfDimension(g, 2)) {
    if (GeomPtr b = own(GEOSBoundary_r(h, polys.get()))) collectDimension(b.get(), 1, lines);
  }
  collectDimension(g, 1, lines);
  if (lines.empty()) return nullptr;
  return collect(GEOS_MULTILINESTRING, std::move(lines));
}

GeomPtr makeValid(const GEOSGeometry* g) {
  GEOSContextHandle_t h = geosContext();
  // Valid input comes back untouched, vertex for vertex.
  if (GEOSisValid_r(h, g) == 1) return clone(g);
  GEOSMakeValidParams* params = GEOSMakeValidParams_create_r(h);
  GEOSMakeValidParams_setMethod_r(h, params, GEOS_MAKE_VALID_STRUCTURE);
  GEOSMakeValidParams_setKeepCollapsed_r(h, params, 0);
  GeomPtr out = own(GEOSMakeValidWithParams_r(h, g, params));
  GEOSMakeValidParams_destroy_r(h, params);
  if (!out) out = own(GEOSMakeValid_r(h, g));
  return out;
}

GeomPtr robustUnion(const GEOSGeometry* g) {
  GEOSContextHandle_t h = geosContext();
  if (GeomPtr u = own(GEOSUnaryUnion_r(h, g))) return u;
  // A union stopped by a cancel is not retried on repaired parts.
  throwIfCancelled();
  std::vector<GeomPtr> repaired;
  for (auto& part : parts(g)) {
    GeomPtr v = makeValid(part.get());
    if (!v) return nullptr;
    repaired.push_back(std::move(v));
  }
  GeomPtr all = collect(GEOS_GEOMETRYCOLLECTION, std::move(repaired));
  if (!all) return nullptr;
  return own(GEOSUnaryUnion_r(h, all.get()));
}

std::vector<GeomPtr> splitPolygonByLines(const GEOSGeometry* polygon, const GEOSGeometry* lines) {
  GEOSContextHandle_t h = geosContext();
  std::vector<GeomPtr> pieces;
  GeomPtr outline = own(GEOSBoundary_r(h, polygon));
  if (!outline) return pieces;
  // The union nodes the outline and the cut lines at every crossing.
  GeomPtr noded = own(GEOSUnion_r(h, outline.get(), lines));
  if (!noded) return pieces;
  const GEOSGeometry* input[] = {noded.get()};
  GeomPtr faces = own(GEOSPolygonize_r(h, input, 1));
  if (!faces) return pieces;
  PreparedPtr inside(GEOSPrepare_r(h, polygon));
  if (!inside) return pieces;
  for (auto& face : parts(faces.get())) {
    if (GEOSisEmpty_r(h, face.get()) == 1) continue;
    GeomPtr probe = own(GEOSPointOnSurface_r(h, face.get()));
    // Faces that fill the polygon's holes or lie outside it are not pieces.
    if (probe && GEOSPreparedIntersects_r(h, inside.get(), probe.get()) == 1)
      pieces.push_back(std::move(face));
  }
  return pieces;
}

char* wktResult(const GeomPtr& g) {
  if (!g) return nullptr;
  return makeString(writeWkt(g.get()));
}

}  // namespace mivo
