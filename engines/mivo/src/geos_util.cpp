#include "geos_util.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cmath>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <unordered_map>

#ifdef __GLIBC__
#include <malloc.h>
#endif

#include "cancel.h"
#include "progress.h"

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

bool sequenceIsWorkable(const GEOSCoordSequence* seq) {
  GEOSContextHandle_t h = geosContext();
  unsigned int size = 0;
  if (!seq || !GEOSCoordSeq_getSize_r(h, seq, &size)) return false;
  for (unsigned int i = 0; i < size; ++i) {
    double x = 0, y = 0;
    if (!GEOSCoordSeq_getXY_r(h, seq, i, &x, &y) || !inCoordinateRange(x) || !inCoordinateRange(y))
      return false;
  }
  return true;
}

// Whether every vertex of the geometry has x and y that GEOS can work with: finite and within
// kMaxCoordinate. Its algorithms are not made for NaN, infinite or enormous coordinates (some
// loop without end on them), so such geometries are refused as unreadable, before any
// operation sees them.
bool coordinatesAreWorkable(const GEOSGeometry* g) {
  GEOSContextHandle_t h = geosContext();
  if (GEOSisEmpty_r(h, g) == 1) return true;
  switch (GEOSGeomTypeId_r(h, g)) {
    case GEOS_POINT:
    case GEOS_LINESTRING:
    case GEOS_LINEARRING:
      return sequenceIsWorkable(GEOSGeom_getCoordSeq_r(h, g));
    case GEOS_POLYGON: {
      if (!sequenceIsWorkable(GEOSGeom_getCoordSeq_r(h, GEOSGetExteriorRing_r(h, g)))) return false;
      const int holes = GEOSGetNumInteriorRings_r(h, g);
      for (int i = 0; i < holes; ++i)
        if (!sequenceIsWorkable(GEOSGeom_getCoordSeq_r(h, GEOSGetInteriorRingN_r(h, g, i))))
          return false;
      return true;
    }
    default: {
      const int n = GEOSGetNumGeometries_r(h, g);
      for (int i = 0; i < n; ++i)
        if (!coordinatesAreWorkable(GEOSGetGeometryN_r(h, g, i))) return false;
      return true;
    }
  }
}

// A geometry just read, or null when it holds a coordinate GEOS cannot work with.
GeomPtr workableOnly(GEOSGeometry* g) {
  GeomPtr out = own(g);
  if (out && !coordinatesAreWorkable(out.get())) return nullptr;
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

bool finiteValuesInRange(const double* values, uint64_t count) {
  for (uint64_t i = 0; i < count; ++i)
    if (std::isfinite(values[i]) && !inCoordinateRange(values[i])) return false;
  return true;
}

GeomPtr readWkt(const char* wkt) {
  if (!wkt || !*wkt || !nestingWithin(wkt)) return nullptr;
  return workableOnly(GEOSWKTReader_read_r(io().h, io().wktReader, wkt));
}

namespace {

// How deep below "coordinates" a type holds its positions (0: the coordinates are one).
int positionDepth(std::string_view type) {
  if (type == "Point") return 0;
  if (type == "LineString" || type == "MultiPoint") return 1;
  if (type == "Polygon" || type == "MultiLineString") return 2;
  if (type == "MultiPolygon") return 3;
  return -1;
}

template <class J>
bool positionWorkable(const J& p) {
  if (!p.is_array() || p.size() < 2 || p.size() > 3) return false;
  for (const J& v : p) {
    if (!v.is_number() || !inCoordinateRange(v.template get<double>())) return false;
  }
  return true;
}

template <class J>
bool coordinatesWorkable(const J& c, int depth) {
  if (depth == 0) return positionWorkable(c);
  if (!c.is_array()) return false;
  for (const J& inner : c)
    if (!coordinatesWorkable(inner, depth - 1)) return false;
  return true;
}

template <class J>
bool geometryPositionsWorkable(const J& g) {
  if (g.is_null()) return true;
  if (!g.is_object()) return false;
  const auto type = g.find("type");
  if (type == g.end() || !type->is_string()) return false;
  const auto& name = type->template get_ref<const std::string&>();
  if (name == "GeometryCollection" || name == "FeatureCollection") {
    const auto members = g.find(name == "GeometryCollection" ? "geometries" : "features");
    if (members == g.end() || !members->is_array()) return false;
    for (const J& m : *members)
      if (!geometryPositionsWorkable(m)) return false;
    return true;
  }
  if (name == "Feature") {
    const auto inner = g.find("geometry");
    return inner == g.end() || geometryPositionsWorkable(*inner);
  }
  const int depth = positionDepth(name);
  if (depth < 0) return true;
  const auto coords = g.find("coordinates");
  if (coords == g.end()) return false;
  // The empty point, as GEOS itself writes it.
  if (depth == 0 && coords->is_array() && coords->empty()) return true;
  return coordinatesWorkable(*coords, depth);
}

}  // namespace

bool positionsWorkable(const nlohmann::json& geometry) {
  return geometryPositionsWorkable(geometry);
}
bool positionsWorkable(const nlohmann::ordered_json& geometry) {
  return geometryPositionsWorkable(geometry);
}

namespace {

// ASCII case-insensitive equality with a lower-case name.
bool namedAs(std::string_view text, std::string_view lower) {
  if (text.size() != lower.size()) return false;
  for (size_t i = 0; i < text.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(text[i])) != lower[i]) return false;
  return true;
}

// positionDepth for a type name in any case, as GDAL's GeoJSON reader takes them.
int positionDepthAnyCase(std::string_view type) {
  if (namedAs(type, "point")) return 0;
  if (namedAs(type, "linestring") || namedAs(type, "multipoint")) return 1;
  if (namedAs(type, "polygon") || namedAs(type, "multilinestring")) return 2;
  if (namedAs(type, "multipolygon")) return 3;
  return -1;
}

// What a "coordinates" value can stand for: positions at exactly one depth below it, positions
// at any depth from `level` on (empty arrays, which hold none), or nothing (a position that is
// not two or three numbers within range, or anything else out of place).
struct CoordShape {
  enum Kind : uint8_t { invalid, exact, anyFrom } kind = anyFrom;
  int level = 1;
  static CoordShape bad() { return {invalid, 0}; }
  // The shape of an array whose members have `a` and `b`.
  static CoordShape meet(CoordShape a, CoordShape b) {
    if (a.kind == invalid || b.kind == invalid) return bad();
    if (a.kind == exact && b.kind == exact) return a.level == b.level ? a : bad();
    if (a.kind == exact) return a.level >= b.level ? a : bad();
    if (b.kind == exact) return b.level >= a.level ? b : bad();
    return {anyFrom, std::max(a.level, b.level)};
  }
  // Whether positions sit `depth` below (the empty point, [], counts for depth 0).
  bool holds(int depth) const {
    if (kind == invalid) return false;
    if (kind == exact) return level == depth;
    return depth >= level || (depth == 0 && level == 1);
  }
};

// Type names a "type" member may give, as bits: the four position depths of the geometry
// types, a geometry collection and a feature collection, in any case (GDAL's reader takes them
// so); other names give none.
constexpr uint8_t kCollectionBit = 1u << 4;
constexpr uint8_t kFeatureCollectionBit = 1u << 5;
uint8_t typeBits(std::string_view type) {
  const int depth = positionDepthAnyCase(type);
  if (depth >= 0) return uint8_t(1u << depth);
  if (namedAs(type, "geometrycollection")) return kCollectionBit;
  if (namedAs(type, "featurecollection")) return kFeatureCollectionBit;
  return 0;
}

// Checks a GeoJSON text's positions as the parser goes, building nothing of the text: a layer of
// any size is checked in the memory of its deepest nesting. Member names and type names are
// taken in any case, as GDAL's reader takes them; where several members could be the one a
// reader takes (names that differ only in case), every one of them must be workable.
class PositionScan : public nlohmann::json_sax<nlohmann::json> {
public:
  // Whether the text could not be read as JSON (or nests too deep).
  bool failed() const { return _failed; }
  FeaturePositions result() const {
    FeaturePositions out;
    out.malformed = _malformed;
    out.badFeature = _badFeature;
    if (!out.badFeature && !_topIsCollection && !_topWorkable) out.badFeature = 0;
    return out;
  }

  bool null() override { return scalar(true); }
  bool boolean(bool) override { return scalar(false); }
  bool number_integer(number_integer_t) override { return number(true); }
  bool number_unsigned(number_unsigned_t) override { return number(true); }
  bool number_float(number_float_t v, const string_t&) override {
    return number(inCoordinateRange(v));
  }
  bool string(string_t& v) override {
    if (!_frames.empty()) {
      Frame& f = _frames.back();
      if (f.role == Role::object && f.pending == Key::type) {
        f.types |= typeBits(v);
        return true;
      }
    }
    return scalar(false);
  }
  bool binary(binary_t&) override { return scalar(false); }

  bool start_object(std::size_t) override {
    if (_frames.size() >= size_t(kMaxTextNesting)) return stop();
    Role role = Role::skip;
    if (_frames.empty()) {
      role = Role::object;
    } else {
      Frame& up = _frames.back();
      switch (up.role) {
        case Role::coords:
          up.shape = CoordShape::bad();
          break;
        case Role::object:
          if (up.pending == Key::geometry) role = Role::object;
          if (up.pending == Key::coordinates) up.addCoords(CoordShape::bad());
          if (up.pending == Key::geometries) up.geometriesBad = true;
          break;
        case Role::features:
        case Role::geometries:
          role = Role::object;
          break;
        case Role::skip:
          break;
      }
    }
    _frames.push_back(Frame{role});
    if (_frames.size() == 1) _frames.back().top = true;
    return true;
  }
  bool key(string_t& k) override {
    Frame& f = _frames.back();
    if (f.role != Role::object) return true;
    if (namedAs(k, "type"))
      f.pending = Key::type;
    else if (namedAs(k, "coordinates"))
      f.pending = Key::coordinates;
    else if (namedAs(k, "geometry"))
      f.pending = Key::geometry;
    else if (namedAs(k, "geometries"))
      f.pending = Key::geometries;
    else if (f.top && namedAs(k, "features"))
      f.pending = Key::features;
    else
      f.pending = Key::other;
    return true;
  }
  bool end_object() override {
    const Frame done = _frames.back();
    _frames.pop_back();
    if (done.role != Role::object) return true;
    const bool workable = objectWorkable(done);
    if (done.top) {
      _topIsCollection = (done.types & kFeatureCollectionBit) != 0;
      _topWorkable = workable;
      return true;
    }
    Frame& up = _frames.back();
    if (up.role == Role::features) {
      if (!workable && !_badFeature) _badFeature = _member;
      ++_member;
    } else if (!workable) {
      // A feature's geometry, or a member of a collection's "geometries".
      if (up.role == Role::geometries) _frames[_frames.size() - 2].geometriesBad = true;
      if (up.role == Role::object) up.geometryBad = true;
    }
    return true;
  }
  bool start_array(std::size_t) override {
    if (_frames.size() >= size_t(kMaxTextNesting)) return stop();
    Role role = Role::skip;
    if (!_frames.empty()) {
      Frame& up = _frames.back();
      switch (up.role) {
        case Role::coords:
          role = Role::coords;
          break;
        case Role::object:
          if (up.pending == Key::coordinates) role = Role::coords;
          if (up.pending == Key::features) role = Role::features;
          if (up.pending == Key::geometry) up.geometryBad = true;
          if (up.pending == Key::geometries) {
            role = Role::geometries;
            up.geometriesSeen = true;
          }
          break;
        case Role::features:
          _malformed = true;
          ++_member;
          break;
        case Role::geometries:
          _frames[_frames.size() - 2].geometriesBad = true;
          break;
        case Role::skip:
          break;
      }
    }
    _frames.push_back(Frame{role});
    return true;
  }
  bool end_array() override {
    const Frame done = _frames.back();
    _frames.pop_back();
    if (done.role != Role::coords) return true;
    CoordShape shape = CoordShape::bad();
    if (done.shape.kind == CoordShape::invalid) {
      // Something other than a number or an array inside.
    } else if (done.numbers > 0) {
      if (done.children == 0 && done.numbers >= 2 && done.numbers <= 3 && done.numbersInRange)
        shape = {CoordShape::exact, 0};
    } else if (done.children == 0) {
      shape = {CoordShape::anyFrom, 1};
    } else {
      shape = {done.shape.kind, done.shape.level + 1};
    }
    Frame& up = _frames.back();
    if (up.role == Role::coords) {
      up.shape = up.children ? CoordShape::meet(up.shape, shape) : shape;
      ++up.children;
    } else {
      up.addCoords(shape);
    }
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
    // A number beyond a double among a feature's positions, which a reader takes as infinite.
    if (e.id == 406 && !_frames.empty() && _frames.back().role == Role::coords) {
      bool inFeatures = false;
      for (const Frame& f : _frames) inFeatures = inFeatures || f.role == Role::features;
      if (!_badFeature) _badFeature = inFeatures ? _member : 0;
      return false;
    }
    return stop();
  }

private:
  enum class Role : uint8_t { object, coords, features, geometries, skip };
  enum class Key : uint8_t { none, type, coordinates, geometry, geometries, features, other };
  // Several "coordinates" members in one object (names that differ in case) are each kept, up
  // to this many; more refuse the object.
  static constexpr int kMaxCoordMembers = 4;
  struct Frame {
    Role role;
    bool top = false;
    Key pending = Key::none;
    // Of an object read as a feature or geometry.
    uint8_t types = 0;
    uint8_t coordCount = 0;
    std::array<CoordShape, kMaxCoordMembers> coords{};
    bool tooManyCoords = false;
    bool geometryBad = false;
    bool geometriesSeen = false;
    bool geometriesBad = false;
    // Of an array of positions: the shape of its member arrays so far, and its numbers.
    CoordShape shape{};
    uint32_t children = 0;
    uint32_t numbers = 0;
    bool numbersInRange = true;

    void addCoords(CoordShape c) {
      if (coordCount == kMaxCoordMembers)
        tooManyCoords = true;
      else
        coords[coordCount++] = c;
    }
  };

  bool stop() {
    _failed = true;
    return false;
  }
  bool scalar(bool isNull) {
    if (_frames.empty()) {
      // A bare value for the whole text: null is no feature, anything else a bad one.
      _topWorkable = isNull;
      return true;
    }
    Frame& f = _frames.back();
    switch (f.role) {
      case Role::coords:
        f.shape = CoordShape::bad();
        break;
      case Role::object:
        if (f.pending == Key::coordinates) f.addCoords(CoordShape::bad());
        if (f.pending == Key::geometry && !isNull) f.geometryBad = true;
        if (f.pending == Key::geometries) f.geometriesBad = true;
        break;
      case Role::features:
        _malformed = true;
        ++_member;
        break;
      case Role::geometries:
        _frames[_frames.size() - 2].geometriesBad = true;
        break;
      case Role::skip:
        break;
    }
    return true;
  }
  bool number(bool inRange) {
    if (!_frames.empty() && _frames.back().role == Role::coords) {
      Frame& f = _frames.back();
      ++f.numbers;
      f.numbersInRange = f.numbersInRange && inRange;
      return true;
    }
    return scalar(false);
  }

  // Whether an object read as a feature or geometry has workable positions for each type it
  // may be read as.
  static bool objectWorkable(const Frame& o) {
    bool geometryType = false;
    for (int depth = 0; depth < 4; ++depth) {
      if (!(o.types & (1u << depth))) continue;
      geometryType = true;
      if (o.coordCount == 0 || o.tooManyCoords) return false;
      for (int i = 0; i < o.coordCount; ++i)
        if (!o.coords[size_t(i)].holds(depth)) return false;
    }
    if (o.types & kCollectionBit) {
      geometryType = true;
      if (!o.geometriesSeen || o.geometriesBad) return false;
    }
    // A feature, or a member read as one whatever its type says.
    return geometryType || !o.geometryBad;
  }

  std::vector<Frame> _frames;
  size_t _member = 0;  // members of "features" so far, through every such array
  bool _failed = false;
  bool _malformed = false;
  bool _topIsCollection = false;
  bool _topWorkable = true;
  std::optional<size_t> _badFeature;
};

}  // namespace

FeaturePositions checkFeaturePositions(std::string_view geojson) {
  PositionScan scan;
  nlohmann::json::sax_parse(geojson.begin(), geojson.end(), &scan);
  if (scan.failed()) return {true, std::nullopt};
  return scan.result();
}

std::string badPositionsMessage(size_t feature, std::string_view outcome) {
  return "第 " + std::to_string(feature + 1) +
         " 个要素的坐标无效（每个坐标须为 2 到 3 个数字，绝对值不超过 1e100），" +
         std::string(outcome);
}

GeomPtr readGeoJson(std::string_view geojson) {
  if (geojson.empty() || !nestingWithin(geojson)) return nullptr;
  const nlohmann::json parsed = nlohmann::json::parse(geojson, nullptr, /*allow_exceptions=*/false);
  if (parsed.is_discarded() || !positionsWorkable(parsed)) return nullptr;
  const std::string text(geojson);
  return workableOnly(GEOSGeoJSONReader_readGeometry_r(io().h, io().jsonReader, text.c_str()));
}

GeomPtr readGeoJsonValue(const nlohmann::ordered_json& geometry) {
  if (!positionsWorkable(geometry)) return nullptr;
  const std::string text =
      geometry.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  return workableOnly(GEOSGeoJSONReader_readGeometry_r(io().h, io().jsonReader, text.c_str()));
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

GeosExtent extentOf(const GEOSGeometry* g) {
  GEOSContextHandle_t h = geosContext();
  GeosExtent e{};
  if (!GEOSGeom_getXMin_r(h, g, &e.minX) || !GEOSGeom_getYMin_r(h, g, &e.minY) ||
      !GEOSGeom_getXMax_r(h, g, &e.maxX) || !GEOSGeom_getYMax_r(h, g, &e.maxY))
    throw std::runtime_error("extent failed");
  return e;
}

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

namespace {

// Whether a collection holds an empty part (at any depth).
bool holdsEmptyPart(const GEOSGeometry* g) {
  GEOSContextHandle_t h = geosContext();
  if (GEOSGeomTypeId_r(h, g) < GEOS_MULTIPOINT) return false;
  const int n = GEOSGetNumGeometries_r(h, g);
  for (int i = 0; i < n; ++i) {
    const GEOSGeometry* part = GEOSGetGeometryN_r(h, g, i);
    if (GEOSisEmpty_r(h, part) == 1 || holdsEmptyPart(part)) return true;
  }
  return false;
}

// The non-empty single parts of a geometry, collections searched recursively.
void nonEmptyParts(const GEOSGeometry* g, std::vector<GeomPtr>& out) {
  GEOSContextHandle_t h = geosContext();
  if (GEOSisEmpty_r(h, g) == 1) return;
  if (GEOSGeomTypeId_r(h, g) < GEOS_MULTIPOINT) {
    out.push_back(clone(g));
    return;
  }
  const int n = GEOSGetNumGeometries_r(h, g);
  for (int i = 0; i < n; ++i) nonEmptyParts(GEOSGetGeometryN_r(h, g, i), out);
}

// GEOS's unary union of a collection whose points union to nothing (an empty point) beside
// lines or polygons dereferences the missing point. The union of the parts is the same without
// the empty ones, so they are left out first.
GeomPtr unaryUnion(const GEOSGeometry* g) {
  GEOSContextHandle_t h = geosContext();
  if (!holdsEmptyPart(g)) return own(GEOSUnaryUnion_r(h, g));
  std::vector<GeomPtr> kept;
  nonEmptyParts(g, kept);
  GeomPtr all = collect(GEOS_GEOMETRYCOLLECTION, std::move(kept));
  if (!all) return nullptr;
  return own(GEOSUnaryUnion_r(h, all.get()));
}

}  // namespace

GeomPtr robustUnion(const GEOSGeometry* g) {
  if (GeomPtr u = unaryUnion(g)) return u;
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
  return unaryUnion(all.get());
}

ExtentTree::ExtentTree() : _tree(GEOSSTRtree_create_r(geosContext(), 10)) {
  if (!_tree) throw std::runtime_error("index failed");
}

ExtentTree::~ExtentTree() { GEOSSTRtree_destroy_r(geosContext(), _tree); }

void ExtentTree::insert(const GEOSGeometry* g, size_t id) {
  GEOSSTRtree_insert_r(geosContext(), _tree, g, reinterpret_cast<void*>(id));
  ++_size;
}

const std::vector<size_t>& ExtentTree::hits(const GEOSGeometry* g) {
  _hits.clear();
  if (_size == 0) return _hits;
  GEOSSTRtree_query_r(
      geosContext(), _tree, g,
      [](void* item, void* user) {
        static_cast<std::vector<size_t>*>(user)->push_back(reinterpret_cast<size_t>(item));
      },
      &_hits);
  std::sort(_hits.begin(), _hits.end());
  return _hits;
}

namespace {

// A ring's segments in rows of y, so that whether a point lies inside the ring by the even-odd
// rule takes the segments of one row rather than all of them.
class RowIndex {
public:
  explicit RowIndex(const GEOSGeometry* ring) {
    GEOSContextHandle_t h = geosContext();
    const GEOSCoordSequence* seq = GEOSGeom_getCoordSeq_r(h, ring);
    unsigned int n = 0;
    if (!seq || !GEOSCoordSeq_getSize_r(h, seq, &n) || n < 2) return;
    _xy.resize(2 * size_t(n));
    if (!GEOSCoordSeq_copyToBuffer_r(h, seq, _xy.data(), 0, 0)) {
      _xy.clear();
      return;
    }
    double minY = _xy[1], maxY = _xy[1];
    for (size_t i = 1; i < n; ++i) {
      minY = std::min(minY, _xy[2 * i + 1]);
      maxY = std::max(maxY, _xy[2 * i + 1]);
    }
    _minY = minY;
    _rows = std::clamp<size_t>(size_t(std::sqrt(double(n))), 1, 4096);
    _rowHeight = std::max((maxY - minY) / double(_rows), 1e-300);
    _row.resize(_rows);
    for (uint32_t i = 0; i + 1 < n; ++i) {
      const auto [lo, hi] = std::minmax(_xy[2 * i + 1], _xy[2 * i + 3]);
      for (size_t r = rowOf(lo); r <= rowOf(hi); ++r) _row[r].push_back(i);
    }
  }

  // Whether a horizontal ray from (x, y) eastwards crosses the ring an odd number of times
  // (each segment taken as half-open in y, so that a vertex on the ray counts once).
  bool oddAt(double x, double y) const {
    if (_row.empty()) return false;
    bool odd = false;
    for (const uint32_t i : _row[rowOf(y)]) {
      const double x1 = _xy[2 * i], y1 = _xy[2 * i + 1], x2 = _xy[2 * i + 2], y2 = _xy[2 * i + 3];
      if ((y1 > y) == (y2 > y)) continue;
      if (x < x1 + (y - y1) * (x2 - x1) / (y2 - y1)) odd = !odd;
    }
    return odd;
  }

private:
  size_t rowOf(double y) const {
    const double r = std::floor((y - _minY) / _rowHeight);
    return r <= 0 ? 0 : std::min(_rows - 1, size_t(r));
  }

  std::vector<double> _xy;
  double _minY = 0, _rowHeight = 1;
  size_t _rows = 0;
  std::vector<std::vector<uint32_t>> _row;
};

// A polygon of a copy of `ring` with no holes; null when GEOS refuses it.
GeomPtr filledRing(const GEOSGeometry* ring) {
  GEOSContextHandle_t h = geosContext();
  GEOSCoordSequence* seq = GEOSCoordSeq_clone_r(h, GEOSGeom_getCoordSeq_r(h, ring));
  GEOSGeometry* shell = seq ? GEOSGeom_createLinearRing_r(h, seq) : nullptr;
  return own(shell ? GEOSGeom_createPolygon_r(h, shell, nullptr, 0) : nullptr);
}

// The area one ring encloses by the even-odd rule, as valid polygons that meet at most along
// edges the ring runs along twice. A simple ring is its own polygon.
std::vector<GeomPtr> evenOddAreas(const GEOSGeometry* ring) {
  GEOSContextHandle_t h = geosContext();
  std::vector<GeomPtr> out;
  if (GEOSGetNumCoordinates_r(h, ring) < 4) return out;
  if (GEOSisSimple_r(h, ring) == 1) {
    GeomPtr p = filledRing(ring);
    double area = 0;
    if (p && GEOSArea_r(h, p.get(), &area) == 1 && area > 0) out.push_back(std::move(p));
    return out;
  }
  throwIfCancelled();
  GEOSCoordSequence* seq = GEOSCoordSeq_clone_r(h, GEOSGeom_getCoordSeq_r(h, ring));
  GeomPtr line = own(seq ? GEOSGeom_createLineString_r(h, seq) : nullptr);
  if (!line) throw std::runtime_error("line failed");
  // The noder splits the ring at every crossing; where its iterations do not settle, the
  // snap-rounding union of the line with itself nodes it on a fine grid.
  GeomPtr noded = own(GEOSNode_r(h, line.get()));
  if (!noded) {
    throwIfCancelled();
    double extent[4] = {0, 0, 0, 0};
    GEOSGeom_getXMin_r(h, line.get(), &extent[0]);
    GEOSGeom_getYMin_r(h, line.get(), &extent[1]);
    GEOSGeom_getXMax_r(h, line.get(), &extent[2]);
    GEOSGeom_getYMax_r(h, line.get(), &extent[3]);
    double largest = 1;
    for (double v : extent) largest = std::max(largest, std::abs(v));
    noded = own(GEOSUnaryUnionPrec_r(h, line.get(), largest * 1e-14));
  }
  if (!noded) throw std::runtime_error("noding failed");
  line.reset();
  const GEOSGeometry* edges[] = {noded.get()};
  GeomPtr faces = own(GEOSPolygonize_r(h, edges, 1));
  if (!faces) throw std::runtime_error("polygonize failed");
  noded.reset();
  const RowIndex inside(ring);
  for (auto& face : parts(faces.get())) {
    throwIfCancelled();
    if (GEOSGeomTypeId_r(h, face.get()) != GEOS_POLYGON || GEOSisEmpty_r(h, face.get()) == 1)
      continue;
    GeomPtr point = own(GEOSPointOnSurface_r(h, face.get()));
    double x = 0, y = 0;
    if (!point || GEOSisEmpty_r(h, point.get()) == 1 || GEOSGeomGetX_r(h, point.get(), &x) != 1 ||
        GEOSGeomGetY_r(h, point.get(), &y) != 1)
      continue;
    if (inside.oddAt(x, y)) out.push_back(std::move(face));
  }
  return out;
}

// The exterior ring of a polygon and its holes as rings copied out of it.
std::vector<GeomPtr> ringsOf(const GEOSGeometry* polygon) {
  GEOSContextHandle_t h = geosContext();
  std::vector<GeomPtr> rings;
  const int n = GEOSGetNumInteriorRings_r(h, polygon);
  const auto copy = [&](const GEOSGeometry* ring) {
    GEOSCoordSequence* seq = GEOSCoordSeq_clone_r(h, GEOSGeom_getCoordSeq_r(h, ring));
    GeomPtr r = own(seq ? GEOSGeom_createLinearRing_r(h, seq) : nullptr);
    if (!r) throw std::runtime_error("ring failed");
    rings.push_back(std::move(r));
  };
  copy(GEOSGetExteriorRing_r(h, polygon));
  for (int k = 0; k < n; ++k) copy(GEOSGetInteriorRingN_r(h, polygon, k));
  return rings;
}

// A polygon with a few holes is checked by GEOS. With many, GEOS would look for every hole's
// vertices along the whole shell; here a polygon counts as valid when its rings are each simple
// and none meets another (a noding of them all), every hole's vertex lies inside the shell (an
// indexed locator) and no hole inside another (holes indexed by extent). Valid polygons whose
// rings touch each other fail this and take the repairing way, which gives them back whole.
bool plainlyValid(const GEOSGeometry* polygon) {
  GEOSContextHandle_t h = geosContext();
  constexpr int kFewHoles = 32;
  const int holes = GEOSGetNumInteriorRings_r(h, polygon);
  if (holes <= kFewHoles) return GEOSisValid_r(h, polygon) == 1;
  std::vector<GeomPtr> rings = ringsOf(polygon);
  std::vector<GeomPtr> lines;
  for (const auto& r : rings) {
    throwIfCancelled();
    if (GEOSisSimple_r(h, r.get()) != 1) return false;
    GEOSCoordSequence* seq = GEOSCoordSeq_clone_r(h, GEOSGeom_getCoordSeq_r(h, r.get()));
    GeomPtr line = own(seq ? GEOSGeom_createLineString_r(h, seq) : nullptr);
    if (!line) throw std::runtime_error("line failed");
    lines.push_back(std::move(line));
  }
  {
    GeomPtr all = collect(GEOS_MULTILINESTRING, std::move(lines));
    if (!all) throw std::runtime_error("collect failed");
    if (GEOSisSimple_r(h, all.get()) != 1) return false;
  }
  // No ring meets another: each hole's first vertex is inside or outside the shell and every
  // other hole, never on them.
  GeomPtr shell = filledRing(rings[0].get());
  if (!shell) return false;
  const PreparedPtr shellPrepared(GEOSPrepare_r(h, shell.get()));
  if (!shellPrepared) throw std::runtime_error("prepare failed");
  ExtentTree tree;
  std::vector<GeomPtr> filled(rings.size());
  for (size_t k = 1; k < rings.size(); ++k) {
    filled[k] = filledRing(rings[k].get());
    if (!filled[k]) return false;
    tree.insert(filled[k].get(), k);
  }
  std::vector<PreparedPtr> prepared(rings.size());
  for (size_t k = 1; k < rings.size(); ++k) {
    throwIfCancelled();
    double x = 0, y = 0;
    if (!GEOSCoordSeq_getXY_r(h, GEOSGeom_getCoordSeq_r(h, rings[k].get()), 0, &x, &y))
      return false;
    GeomPtr point = own(GEOSGeom_createPointFromXY_r(h, x, y));
    if (!point) throw std::runtime_error("point failed");
    if (GEOSPreparedContains_r(h, shellPrepared.get(), point.get()) != 1) return false;
    for (const size_t o : tree.hits(filled[k].get())) {
      if (o == k) continue;
      if (!prepared[o]) {
        prepared[o].reset(GEOSPrepare_r(h, filled[o].get()));
        if (!prepared[o]) throw std::runtime_error("prepare failed");
      }
      if (GEOSPreparedContains_r(h, prepared[o].get(), point.get()) == 1) return false;
    }
  }
  return true;
}

GeomPtr unionOfAll(std::vector<GeomPtr> polys) {
  if (polys.empty()) return nullptr;
  if (polys.size() == 1) return std::move(polys[0]);
  GeomPtr all = collect(GEOS_GEOMETRYCOLLECTION, std::move(polys));
  if (!all) throw std::runtime_error("collect failed");
  GeomPtr u = own(GEOSUnaryUnion_r(geosContext(), all.get()));
  if (!u) {
    throwIfCancelled();
    throw std::runtime_error("union failed");
  }
  return u;
}

}  // namespace

void releaseFreedPages() {
#ifdef __GLIBC__
  malloc_trim(0);
#endif
}

namespace {

// Holes one GEOS overlay is given to take out at most. GEOS finds the ring around each hole of
// its result by looking through that ring's positions, hole after hole, so a large outline with
// many holes would cost their product: such a polygon is cut into parts with fewer holes first.
constexpr size_t kHolesPerOverlay = 256;

struct Box {
  double minX, minY, maxX, maxY;
};

Box boxOf(const GEOSGeometry* g) {
  const GeosExtent e = extentOf(g);
  return {e.minX, e.minY, e.maxX, e.maxY};
}

bool boxesMeet(const Box& a, const Box& b) {
  return a.minX <= b.maxX && b.minX <= a.maxX && a.minY <= b.maxY && b.minY <= a.maxY;
}

bool boxWithin(const Box& inner, const Box& outer) {
  return inner.minX > outer.minX && inner.maxX < outer.maxX && inner.minY > outer.minY &&
         inner.maxY < outer.maxY;
}

// What a ring weighs on the progress report: its positions, and 16 for the work of the ring.
uint64_t ringWeight(const GEOSGeometry* ring) {
  return uint64_t(std::max(GEOSGetNumCoordinates_r(geosContext(), ring), 0)) + 16;
}

// A polygon of `face`'s own rings and `holes` (rings, taken over) besides.
GeomPtr withHoles(const GEOSGeometry* face, std::vector<GeomPtr> holes) {
  GEOSContextHandle_t h = geosContext();
  std::vector<GeomPtr> faceRings = ringsOf(face);
  std::vector<GEOSGeometry*> inner;
  for (size_t k = 1; k < faceRings.size(); ++k) inner.push_back(faceRings[k].release());
  for (auto& r : holes) inner.push_back(r.release());
  GEOSGeometry* p =
      GEOSGeom_createPolygon_r(h, faceRings[0].release(), inner.data(), unsigned(inner.size()));
  if (!p) throw std::runtime_error("polygon failed");
  return own(p);
}

// The holes of a repair: the even-odd areas of a polygon's inner rings, their extents and
// whether each lies apart from all the others (no point in common).
struct Holes {
  std::vector<GeomPtr> areas;
  std::vector<Box> boxes;
  // The share of each hole's weight on the progress report that is told once the hole has been
  // taken out of its face or put back into a piece of it (0 once told), and where it is told.
  std::vector<uint64_t> later;
  Tally* tally = nullptr;
  void told(size_t i) {
    if (tally) tally->add(std::exchange(later[i], 0));
  }
  void told(const std::vector<size_t>& ids) {
    for (const size_t i : ids) told(i);
  }
};

// Adds to `out` what is left of `part` (the part of a face inside `box`) once the holes
// `water` are taken out, with the holes `kept` put back as rings into the pieces that hold them.
// Each hole kept lies inside the face and apart from every other hole, so it lies inside one
// piece and leaves it valid; it is found through an index of the pieces and each piece's
// indexed outline. When more holes are to be taken out than one overlay should be given, the
// box is halved at the middle of those holes and each half done alone (its pieces meet the
// other half's along the cut); a kept hole the cut crosses is taken out on both sides.
void takeOut(GeomPtr part, const Box& box, std::vector<size_t> water, std::vector<size_t> kept,
             Holes& holes, int depth, std::vector<GeomPtr>& out) {
  GEOSContextHandle_t h = geosContext();
  throwIfCancelled();
  // The cut: across the longer side first, at the middle of the holes' centres, where each half
  // then meets fewer holes than the box.
  const auto halved = [&](bool wide, Box(&halves)[2]) {
    std::vector<double> middles;
    middles.reserve(water.size());
    for (const size_t i : water) {
      const Box& b = holes.boxes[i];
      middles.push_back(wide ? (b.minX + b.maxX) / 2 : (b.minY + b.maxY) / 2);
    }
    const auto mid = middles.begin() + ptrdiff_t(middles.size() / 2);
    std::nth_element(middles.begin(), mid, middles.end());
    const double cut = *mid;
    if (!(cut > (wide ? box.minX : box.minY) && cut < (wide ? box.maxX : box.maxY))) return false;
    halves[0] = halves[1] = box;
    (wide ? halves[0].maxX : halves[0].maxY) = cut;
    (wide ? halves[1].minX : halves[1].minY) = cut;
    for (const Box& half : halves) {
      size_t meeting = 0;
      for (const size_t i : water) meeting += boxesMeet(holes.boxes[i], half) ? 1 : 0;
      if (meeting == water.size()) return false;
    }
    return true;
  };
  const bool wider = box.maxX - box.minX >= box.maxY - box.minY;
  Box halves[2];
  if (water.size() > kHolesPerOverlay && depth < 48 &&
      (halved(wider, halves) || halved(!wider, halves))) {
    for (const Box& half : halves) {
      GeomPtr rect = own(GEOSGeom_createRectangle_r(h, half.minX, half.minY, half.maxX, half.maxY));
      if (!rect) throw std::runtime_error("rectangle failed");
      GeomPtr side = own(GEOSIntersection_r(h, part.get(), rect.get()));
      if (!side) {
        throwIfCancelled();
        throw std::runtime_error("intersection failed");
      }
      side = polygonalPart(side.get());
      if (!side) continue;
      std::vector<size_t> sideWater, sideKept;
      for (const size_t i : water)
        if (boxesMeet(holes.boxes[i], half)) sideWater.push_back(i);
      for (const size_t i : kept)
        if (boxWithin(holes.boxes[i], half))
          sideKept.push_back(i);
        else if (boxesMeet(holes.boxes[i], half))
          sideWater.push_back(i);
      takeOut(std::move(side), half, std::move(sideWater), std::move(sideKept), holes, depth + 1,
              out);
    }
    return;
  }
  GeomPtr left;
  if (water.empty()) {
    left = clone(part.get());
  } else {
    std::vector<GeomPtr> copies;
    for (const size_t i : water) copies.push_back(clone(holes.areas[i].get()));
    GeomPtr all = unionOfAll(std::move(copies));
    left = own(GEOSDifference_r(h, part.get(), all.get()));
    if (!left) {
      throwIfCancelled();
      throw std::runtime_error("difference failed");
    }
  }
  std::vector<GeomPtr> pieces;
  if (GeomPtr polys = polygonalPart(left.get())) pieces = parts(polys.get());
  left.reset();
  holes.told(water);
  if (kept.empty()) {
    for (auto& p : pieces) out.push_back(std::move(p));
    return;
  }
  ExtentTree tree;
  for (size_t i = 0; i < pieces.size(); ++i) tree.insert(pieces[i].get(), i);
  std::vector<PreparedPtr> prepared(pieces.size());
  std::vector<std::vector<GeomPtr>> given(pieces.size());
  std::vector<size_t> unplaced;
  for (const size_t k : kept) {
    throwIfCancelled();
    const GEOSGeometry* ring = GEOSGetExteriorRing_r(h, holes.areas[k].get());
    size_t owner = pieces.size();
    for (const size_t i : tree.hits(ring)) {
      if (!prepared[i]) {
        prepared[i].reset(GEOSPrepare_r(h, pieces[i].get()));
        if (!prepared[i]) throw std::runtime_error("prepare failed");
      }
      if (GEOSPreparedContainsProperly_r(h, prepared[i].get(), ring) == 1) {
        owner = i;
        break;
      }
    }
    if (owner == pieces.size()) {
      unplaced.push_back(k);
      continue;
    }
    GEOSCoordSequence* seq = GEOSCoordSeq_clone_r(h, GEOSGeom_getCoordSeq_r(h, ring));
    GeomPtr r = own(seq ? GEOSGeom_createLinearRing_r(h, seq) : nullptr);
    if (!r) throw std::runtime_error("ring failed");
    given[owner].push_back(std::move(r));
    holes.told(k);
  }
  if (!unplaced.empty()) {
    // Rounding at a cut may leave a kept hole touching a piece after all: it is taken out.
    std::sort(unplaced.begin(), unplaced.end());
    std::vector<size_t> still;
    for (const size_t k : kept)
      if (!std::binary_search(unplaced.begin(), unplaced.end(), k)) still.push_back(k);
    water.insert(water.end(), unplaced.begin(), unplaced.end());
    takeOut(std::move(part), box, std::move(water), std::move(still), holes, depth, out);
    return;
  }
  for (size_t i = 0; i < pieces.size(); ++i)
    out.push_back(given[i].empty() ? std::move(pieces[i])
                                   : withHoles(pieces[i].get(), std::move(given[i])));
}

}  // namespace

std::vector<GeomPtr> evenOddPolygons(GeomPtr polygon, const std::function<void(uint64_t)>& done) {
  GEOSContextHandle_t h = geosContext();
  std::vector<GeomPtr> out;
  if (!polygon || GEOSisEmpty_r(h, polygon.get()) == 1) return out;
  Tally tally(done);
  if (plainlyValid(polygon.get())) {
    out.push_back(std::move(polygon));
    return out;
  }
  throwIfCancelled();
  std::vector<GeomPtr> rings = ringsOf(polygon.get());
  polygon.reset();
  // Each ring weighs half of its weight as it is read by the even-odd rule, the other half as
  // its areas find their places.
  std::vector<GeomPtr> faces = evenOddAreas(rings[0].get());
  tally.add(ringWeight(rings[0].get()));
  Holes holes;
  std::vector<uint64_t> holeWeight;
  for (size_t k = 1; k < rings.size(); ++k) {
    const uint64_t w = ringWeight(rings[k].get());
    tally.add(w / 2);
    std::vector<GeomPtr> areas = evenOddAreas(rings[k].get());
    for (size_t a = 0; a < areas.size(); ++a) {
      holes.areas.push_back(std::move(areas[a]));
      holeWeight.push_back(a == 0 ? w - w / 2 : 0);
    }
    if (areas.empty()) tally.add(w - w / 2);
  }
  rings.clear();
  if (faces.empty() || holes.areas.empty()) return faces;
  // Holes apart from all others: no two holes meet (found through an index of their extents,
  // a large hole tested through its prepared, indexed outline).
  const size_t n = holes.areas.size();
  std::vector<char> apart(n, 1);
  {
    ExtentTree tree;
    for (size_t k = 0; k < n; ++k) {
      holes.boxes.push_back(boxOf(holes.areas[k].get()));
      tree.insert(holes.areas[k].get(), k);
      if (GEOSGetNumInteriorRings_r(h, holes.areas[k].get()) != 0) apart[k] = 0;
    }
    constexpr int kPreparedFrom = 64;  // positions of a hole tested through its prepared outline
    std::vector<PreparedPtr> prepared(n);
    const auto meet = [&](size_t a, size_t b) {
      for (const size_t k : {a, b})
        if (GEOSGetNumCoordinates_r(h, holes.areas[k].get()) >= kPreparedFrom) {
          if (!prepared[k]) {
            prepared[k].reset(GEOSPrepare_r(h, holes.areas[k].get()));
            if (!prepared[k]) throw std::runtime_error("prepare failed");
          }
          return GEOSPreparedIntersects_r(h, prepared[k].get(), holes.areas[a + b - k].get()) != 0;
        }
      return GEOSIntersects_r(h, holes.areas[a].get(), holes.areas[b].get()) != 0;
    };
    for (size_t k = 0; k < n; ++k) {
      if ((k & 1023) == 0) throwIfCancelled();
      for (const size_t o : tree.hits(holes.areas[k].get()))
        if (o > k && meet(k, o)) apart[k] = apart[o] = 0;
    }
  }
  // A hole apart from the others and inside a face's interior stays a ring of that face; the
  // others are taken out of each face they meet. Faces and their outlines are indexed.
  ExtentTree tree;
  for (size_t i = 0; i < faces.size(); ++i) tree.insert(faces[i].get(), i);
  std::vector<PreparedPtr> prepared(faces.size());
  const auto preparedFace = [&](size_t i) {
    if (!prepared[i]) {
      prepared[i].reset(GEOSPrepare_r(h, faces[i].get()));
      if (!prepared[i]) throw std::runtime_error("prepare failed");
    }
    return prepared[i].get();
  };
  std::vector<std::vector<size_t>> water(faces.size()), kept(faces.size());
  std::vector<size_t> hits;
  holes.later.assign(n, 0);
  holes.tally = &tally;
  for (size_t k = 0; k < n; ++k) {
    if ((k & 1023) == 0) throwIfCancelled();
    hits = tree.hits(holes.areas[k].get());
    bool placed = false;
    if (apart[k]) {
      const GEOSGeometry* ring = GEOSGetExteriorRing_r(h, holes.areas[k].get());
      for (const size_t i : hits)
        if (GEOSPreparedContainsProperly_r(h, preparedFace(i), ring) == 1) {
          kept[i].push_back(k);
          placed = true;
          break;
        }
    }
    bool later = placed;
    if (!placed)
      for (const size_t i : hits)
        if (GEOSPreparedIntersects_r(h, preparedFace(i), holes.areas[k].get()) == 1) {
          water[i].push_back(k);
          later = true;
        }
    // A hole kept or taken out weighs half of what is left as it is placed here, half once it
    // is out of its face or back in a piece of it.
    const uint64_t now = later ? holeWeight[k] / 2 : holeWeight[k];
    holes.later[k] = holeWeight[k] - now;
    tally.add(now);
  }
  prepared.clear();
  for (size_t i = 0; i < faces.size(); ++i) {
    if (water[i].empty()) {
      if (kept[i].empty()) {
        out.push_back(std::move(faces[i]));
        continue;
      }
      std::vector<GeomPtr> given;
      for (const size_t k : kept[i]) given.push_back(std::move(ringsOf(holes.areas[k].get())[0]));
      holes.told(kept[i]);
      out.push_back(withHoles(faces[i].get(), std::move(given)));
      continue;
    }
    const Box box = boxOf(faces[i].get());
    takeOut(std::move(faces[i]), box, std::move(water[i]), std::move(kept[i]), holes, 0, out);
  }
  return out;
}

namespace {

// The grid of the overlays: a few hundred units in the last place of the largest coordinate,
// wide enough to take in rounding, far below anything surveyed (about 0.1 µm in degrees).
double gridFor(std::initializer_list<const GEOSGeometry*> geoms) {
  GEOSContextHandle_t h = geosContext();
  double largest = 1;
  for (const GEOSGeometry* g : geoms) {
    if (!g || GEOSisEmpty_r(h, g) == 1) continue;
    double v[4] = {0, 0, 0, 0};
    GEOSGeom_getXMin_r(h, g, &v[0]);
    GEOSGeom_getYMin_r(h, g, &v[1]);
    GEOSGeom_getXMax_r(h, g, &v[2]);
    GEOSGeom_getYMax_r(h, g, &v[3]);
    for (double x : v) largest = std::max(largest, std::abs(x));
  }
  return largest * 1e-14;
}

struct GridKey {
  long long x, y;
  bool operator==(const GridKey&) const = default;
};
struct GridKeyHash {
  size_t operator()(const GridKey& k) const noexcept {
    return std::hash<long long>()(k.x) * 1000003u ^ std::hash<long long>()(k.y);
  }
};

// Calls fn(x, y) for every vertex of g.
void forEachVertex(const GEOSGeometry* g, const std::function<void(double, double)>& fn) {
  GEOSContextHandle_t h = geosContext();
  if (GEOSisEmpty_r(h, g) == 1) return;
  const auto sequence = [&](const GEOSCoordSequence* seq) {
    unsigned int size = 0;
    GEOSCoordSeq_getSize_r(h, seq, &size);
    for (unsigned int i = 0; i < size; ++i) {
      double x = 0, y = 0;
      if (GEOSCoordSeq_getXY_r(h, seq, i, &x, &y)) fn(x, y);
    }
  };
  switch (GEOSGeomTypeId_r(h, g)) {
    case GEOS_POINT:
    case GEOS_LINESTRING:
    case GEOS_LINEARRING:
      sequence(GEOSGeom_getCoordSeq_r(h, g));
      return;
    case GEOS_POLYGON: {
      sequence(GEOSGeom_getCoordSeq_r(h, GEOSGetExteriorRing_r(h, g)));
      const int holes = GEOSGetNumInteriorRings_r(h, g);
      for (int i = 0; i < holes; ++i)
        sequence(GEOSGeom_getCoordSeq_r(h, GEOSGetInteriorRingN_r(h, g, i)));
      return;
    }
    default: {
      const int n = GEOSGetNumGeometries_r(h, g);
      for (int i = 0; i < n; ++i) forEachVertex(GEOSGetGeometryN_r(h, g, i), fn);
    }
  }
}

// A copy of a ring or line whose coordinates went through fn.
GEOSCoordSequence* mappedSequence(const GEOSCoordSequence* seq,
                                  const std::function<void(double&, double&)>& fn) {
  GEOSContextHandle_t h = geosContext();
  unsigned int size = 0;
  GEOSCoordSeq_getSize_r(h, seq, &size);
  GEOSCoordSequence* out = GEOSCoordSeq_create_r(h, size, 2);
  if (!out) return nullptr;
  for (unsigned int i = 0; i < size; ++i) {
    double x = 0, y = 0;
    GEOSCoordSeq_getXY_r(h, seq, i, &x, &y);
    fn(x, y);
    GEOSCoordSeq_setXY_r(h, out, i, x, y);
  }
  return out;
}

// A copy of polygons (and their collections) whose coordinates went through fn; null for any
// other kind of geometry.
GeomPtr mappedPolygons(const GEOSGeometry* g, const std::function<void(double&, double&)>& fn) {
  GEOSContextHandle_t h = geosContext();
  const int type = GEOSGeomTypeId_r(h, g);
  if (type == GEOS_POLYGON) {
    if (GEOSisEmpty_r(h, g) == 1) return clone(g);
    const auto ring = [&](const GEOSGeometry* r) -> GeomPtr {
      GEOSCoordSequence* seq = mappedSequence(GEOSGeom_getCoordSeq_r(h, r), fn);
      return seq ? own(GEOSGeom_createLinearRing_r(h, seq)) : nullptr;
    };
    GeomPtr shell = ring(GEOSGetExteriorRing_r(h, g));
    if (!shell) return nullptr;
    std::vector<GeomPtr> holes;
    const int n = GEOSGetNumInteriorRings_r(h, g);
    for (int i = 0; i < n; ++i) {
      GeomPtr hole = ring(GEOSGetInteriorRingN_r(h, g, i));
      if (!hole) return nullptr;
      holes.push_back(std::move(hole));
    }
    std::vector<GEOSGeometry*> raw;
    for (auto& hole : holes) raw.push_back(hole.release());
    return own(GEOSGeom_createPolygon_r(h, shell.release(), raw.data(), unsigned(raw.size())));
  }
  if (type != GEOS_MULTIPOLYGON && type != GEOS_GEOMETRYCOLLECTION) return nullptr;
  std::vector<GeomPtr> out;
  for (auto& part : parts(g)) {
    if (GEOSGeomTypeId_r(h, part.get()) != GEOS_POLYGON) continue;
    GeomPtr mapped = mappedPolygons(part.get(), fn);
    if (!mapped) return nullptr;
    out.push_back(std::move(mapped));
  }
  return collect(GEOS_MULTIPOLYGON, std::move(out));
}

// The polygons of `g`, computed on `grid`, with the exact coordinates of the input vertices
// (those of the first geometry first) put back where they were rounded; null when that is not
// valid.
GeomPtr restoreInputVertices(const GEOSGeometry* g, double grid,
                             std::initializer_list<const GEOSGeometry*> inputs) {
  GEOSContextHandle_t h = geosContext();
  const double scale = 1 / grid;
  std::unordered_map<GridKey, std::pair<double, double>, GridKeyHash> exact;
  for (const GEOSGeometry* input : inputs) {
    forEachVertex(input, [&](double x, double y) {
      exact.emplace(GridKey{std::llround(x * scale), std::llround(y * scale)}, std::pair{x, y});
    });
  }
  GeomPtr out = mappedPolygons(g, [&](double& x, double& y) {
    const auto it = exact.find(GridKey{std::llround(x * scale), std::llround(y * scale)});
    if (it == exact.end()) return;
    x = it->second.first;
    y = it->second.second;
  });
  if (!out || GEOSisValid_r(h, out.get()) != 1) return nullptr;
  return out;
}

}  // namespace

GeomPtr overlayOnGrid(const GEOSGeometry* a, const GEOSGeometry* b, GridOverlay op) {
  GEOSContextHandle_t h = geosContext();
  const double grid = gridFor({a, b});
  GeomPtr r = own(op == GridOverlay::difference ? GEOSDifferencePrec_r(h, a, b, grid)
                                                : GEOSIntersectionPrec_r(h, a, b, grid));
  if (!r) return nullptr;
  GeomPtr polys = polygonalPart(r.get());
  if (!polys) return own(GEOSGeom_createEmptyPolygon_r(h));
  return restoreInputVertices(polys.get(), grid, {a, b});
}

GeomPtr polygonsAbove(const GEOSGeometry* g, double minArea) {
  GEOSContextHandle_t h = geosContext();
  GeomPtr polys = polygonalPart(g);
  if (!polys) return nullptr;
  std::vector<GeomPtr> kept;
  for (auto& part : parts(polys.get())) {
    double a = 0;
    if (GEOSisEmpty_r(h, part.get()) == 1 || GEOSArea_r(h, part.get(), &a) != 1) continue;
    if (a > minArea) kept.push_back(std::move(part));
  }
  if (kept.empty()) return nullptr;
  return collect(GEOS_MULTIPOLYGON, std::move(kept));
}

std::vector<GeomPtr> splitPolygonByLines(const GEOSGeometry* polygon, const GEOSGeometry* lines) {
  GEOSContextHandle_t h = geosContext();
  std::vector<GeomPtr> pieces;
  double area = 0;
  if (GEOSArea_r(h, polygon, &area) != 1) return pieces;
  const double negligible = negligibleAreaFor(area);
  GeomPtr outline = own(GEOSBoundary_r(h, polygon));
  if (!outline) return pieces;
  // The union nodes the outline and the cut lines at every crossing. On a fine grid it also
  // nodes a cut line ending on the outline within rounding (snapped onto a side), which would
  // otherwise stop short of it and cut nothing; the faces get the exact input vertices back.
  const double grid = gridFor({polygon, lines});
  bool onGrid = true;
  GeomPtr noded = own(GEOSUnionPrec_r(h, outline.get(), lines, grid));
  if (!noded) {
    onGrid = false;
    noded = own(GEOSUnion_r(h, outline.get(), lines));
  }
  if (!noded) return pieces;
  const GEOSGeometry* input[] = {noded.get()};
  GeomPtr faces = own(GEOSPolygonize_r(h, input, 1));
  if (!faces) return pieces;
  PreparedPtr inside(GEOSPrepare_r(h, polygon));
  if (!inside) return pieces;
  for (auto& face : parts(faces.get())) {
    double faceArea = 0;
    if (GEOSisEmpty_r(h, face.get()) == 1 || GEOSArea_r(h, face.get(), &faceArea) != 1 ||
        faceArea <= negligible)
      continue;
    GeomPtr probe = own(GEOSPointOnSurface_r(h, face.get()));
    // Faces that fill the polygon's holes or lie outside it are not pieces.
    if (!probe || GEOSPreparedIntersects_r(h, inside.get(), probe.get()) != 1) continue;
    if (onGrid) {
      GeomPtr exact = restoreInputVertices(face.get(), grid, {polygon, lines});
      if (exact) face = std::move(exact);
    }
    pieces.push_back(std::move(face));
  }
  return pieces;
}

char* wktResult(const GeomPtr& g) {
  if (!g) return nullptr;
  return makeString(writeWkt(g.get()));
}

}  // namespace mivo
