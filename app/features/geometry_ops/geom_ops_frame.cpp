/*
 * Supplies what the geometry operations share: reading and writing GeoJSON collections, conversion
 * between GeoJSON and WKT through the engine, a metric frame, and a box index. Data goes from text
 * through decodeCollection and featuresOf to features, whose geometries MetricFrame turns into
 * metric WKT for the engine and back into WGS 84 geometry for featureJson and collectionText.
 * MetricFrame::choose settles once, on a probe geometry, whether the engine's UTM transform or the
 * local frame is used, so both directions have to go through the same MetricFrame. Malformed
 * documents throw MivoError, while a geometry that cannot be converted gives an empty optional the
 * caller must test. BoxIndex is built whole by its constructor and then only read.
 */
#include "features/geometry_ops/geom_ops_frame.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include "core/async/task_json.h"
#include "features/geometry_ops/geom_ops.h"

namespace terrakit {

int utmEpsgFor(double longitude, double latitude) {
  // Zones are 6 degrees wide, counted from 1 at longitude -180. For 116.4, 296.4 / 6 = 49.4, the
  // floor is 49 and the zone 50, so a northern latitude gives 32650. Longitude 180 itself would
  // come out as 61, which the clamp brings back to 60.
  const int zone = std::clamp(int(std::floor((longitude + 180.0) / 6.0)) + 1, 1, 60);
  return (latitude >= 0 ? 32600 : 32700) + zone;
}

namespace geom_ops {

namespace {

// The leaf test for walking nested coordinates: an array starting with two numbers is a position,
// while a ring such as [[0,0],[1,1]] starts with an array and is descended into. Values after the
// second are not looked at.
bool isPosition(const Json& v) {
  return v.is_array() && v.size() >= 2 && v[0].is_number() && v[1].is_number();
}

// Calls fn(x, y) for every position under `coords`, depth first.
template <typename Fn>
void forEachPosition(const Json& coords, Fn&& fn) {
  if (!coords.is_array()) return;
  if (isPosition(coords)) {
    fn(coords[0].get<double>(), coords[1].get<double>());
    return;
  }
  for (const Json& item : coords) forEachPosition(item, fn);
}

// Nesting alone does not count: [] and [[]] hold no position, so geometries written that way are
// taken as empty.
bool hasPosition(const Json& coords) {
  if (!coords.is_array()) return false;
  if (isPosition(coords)) return true;
  return std::any_of(coords.begin(), coords.end(), [](const Json& c) { return hasPosition(c); });
}

// The emptiness rules for a decoded geometry value.
bool geometryValueIsEmpty(MivoNative& m, const Json& g) {
  if (!g.is_object()) return true;
  const auto type = g.find("type");
  if (type != g.end() && type->is_string() && type->get<std::string>() == "GeometryCollection") {
    const auto members = g.find("geometries");
    if (members == g.end() || !members->is_array()) return true;
    for (const Json& member : *members) {
      if (!member.is_object()) continue;
      // A member counts only when it converts to WKT, as the engine sees it.
      if (!geometryToWkt(m, member)) continue;
      if (!geometryValueIsEmpty(m, member)) return false;
    }
    // Reached when no member both converts and holds something, so a collection with no members is
    // empty too.
    return true;
  }
  const auto coords = g.find("coordinates");
  return coords == g.end() || !hasPosition(*coords);
}

// How deep below "coordinates" a type holds its positions; -1 for a type without them.
int positionDepth(const std::string& type) {
  if (type == "Point") return 0;
  if (type == "LineString" || type == "MultiPoint") return 1;
  if (type == "Polygon" || type == "MultiLineString") return 2;
  if (type == "MultiPolygon") return 3;
  return -1;
}

// Demands the exact nesting of the type, unlike the looser walk in forEachPosition: a Polygon
// (depth 2) must be a list of lists of positions. An empty list passes at a depth above 0, since
// all_of holds for no elements. A position needs 2 or 3 numbers, so [1,2,3,4] is refused.
bool coordinatesWorkable(const Json& c, int depth) {
  if (depth > 0) {
    return c.is_array() && std::all_of(c.begin(), c.end(), [&](const Json& i) {
             return coordinatesWorkable(i, depth - 1);
           });
  }
  if (!c.is_array() || c.size() < 2 || c.size() > 3) return false;
  return std::all_of(c.begin(), c.end(), [](const Json& v) {
    // The magnitude bound also turns away infinities and NaN, because a comparison with NaN is
    // false.
    return v.is_number() && std::fabs(v.get<double>()) <= 1e100;
  });
}

// The engine's own rule (see its reader): null geometries and types it does not know pass.
bool geometryWorkable(const Json& g) {
  if (g.is_null()) return true;
  if (!g.is_object()) return false;
  const auto type = g.find("type");
  if (type == g.end() || !type->is_string()) return false;
  const std::string& name = type->get_ref<const std::string&>();
  if (name == "GeometryCollection") {
    const auto members = g.find("geometries");
    return members != g.end() && members->is_array() &&
           std::all_of(members->begin(), members->end(), geometryWorkable);
  }
  const int depth = positionDepth(name);
  if (depth < 0) return true;
  const auto coords = g.find("coordinates");
  if (coords == g.end()) return false;
  // Has to come before the general check, which asks for at least two numbers at depth 0 and would
  // refuse "coordinates": [].
  if (depth == 0 && coords->is_array() && coords->empty()) return true;  // the empty point
  return coordinatesWorkable(*coords, depth);
}

}  // namespace

// Gives the 1-based number of the feature, because 0 is kept for "none found": a bad first feature
// returns 1. Entries that are not objects, or have no "geometry" key, are passed over but still
// counted in the numbering.
size_t firstFeatureWithBadPosition(const Json& features) {
  if (!features.is_array()) return 0;
  for (size_t i = 0; i < features.size(); ++i) {
    const Json& f = features[i];
    if (!f.is_object()) continue;
    const auto g = f.find("geometry");
    if (g != f.end() && !geometryWorkable(*g)) return i + 1;
  }
  return 0;
}

void throwIfBadPositions(const QString& collection) {
  size_t bad = 0;
  try {
    bad = firstFeatureWithBadPosition(featuresOf(decodeCollection(collection)));
  } catch (const MivoError&) {
    // Only bad coordinates are reported from here. Text that does not decode, or a "features"
    // value of the wrong kind, returns quietly, so a caller still has to decode the collection
    // itself to get that error.
    return;
  }
  if (bad > 0)
    throw MivoError(
        QStringLiteral("第 %1 个要素的坐标无效（每个坐标须为 2 到 3 个数字，绝对值不超过 "
                       "1e100），未做处理")
            .arg(bad));
}

Json decodeCollection(const QString& text) {
  Json doc;
  try {
    // Only JSON errors are translated to a MivoError; another kind of exception leaves this
    // function unchanged.
    doc = parseJsonUnderTask(text.toStdString());
  } catch (const Json::exception&) {
    throw MivoError(QStringLiteral("输入不是有效的 JSON"));
  }
  if (!doc.is_object()) throw MivoError(QStringLiteral("输入不是 JSON 对象"));
  return doc;
}

// A missing or null "features" counts as an empty list; another value that is not a list throws.
// This overload copies the list and leaves the collection whole.
Json featuresOf(const Json& collection) {
  const auto it = collection.find("features");
  if (it == collection.end() || it->is_null()) return Json::array();
  if (!it->is_array()) throw MivoError(QStringLiteral("\"features\" 不是列表"));
  return *it;
}

// Chosen for temporaries and moved collections: the list is moved out instead of copied, which
// matters for large layers. The collection must not be read for its features afterwards.
Json featuresOf(Json&& collection) {
  const auto it = collection.find("features");
  if (it == collection.end() || it->is_null()) return Json::array();
  if (!it->is_array()) throw MivoError(QStringLiteral("\"features\" 不是列表"));
  return std::move(*it);
}

// Returns a reference into `feature`, valid only while that feature lives and is not changed, or
// to one shared null value when the key is missing. Callers therefore test the result for null or
// for an object.
const Json& geometryOf(const Json& feature) {
  static const Json null;
  if (!feature.is_object()) throw MivoError(QStringLiteral("要素不是 JSON 对象"));
  const auto it = feature.find("geometry");
  return it == feature.end() ? null : *it;
}

// Missing and null properties both become an empty object, so callers can add keys without a
// check.
Json propertiesOf(const Json& feature) {
  if (!feature.is_object()) throw MivoError(QStringLiteral("要素不是 JSON 对象"));
  const auto it = feature.find("properties");
  if (it == feature.end() || it->is_null()) return Json::object();
  if (!it->is_object()) throw MivoError(QStringLiteral("要素属性不是 JSON 对象"));
  return *it;
}

QString collectionText(Json features) {
  const TaskFeedbackPtr feedback = currentTaskFeedback();
  // Without a task there is nothing to cancel, and a value that is not a list cannot be written
  // item by item, so both cases take the plain dump.
  if (!feedback || !features.is_array()) {
    Json out = Json::object();
    out["type"] = "FeatureCollection";
    out["features"] = std::move(features);
    return QString::fromStdString(out.dump());
  }
  // As part of a task, feature by feature (the same text as a dump of the whole), so that a
  // cancel does not wait for a layer-sized text to be written.
  std::string out = R"({"type":"FeatureCollection","features":[)";
  for (size_t i = 0; i < features.size(); ++i) {
    // The mask is true for i = 0, 1024, 2048 and so on, which keeps the check cheap next to the
    // dumps.
    if ((i & 0x3FF) == 0) feedback->throwIfCancelled();
    if (i) out += ',';
    out += features[i].dump();
  }
  out += "]}";
  return QString::fromStdString(out);
}

QString emptyCollectionText() {
  return QStringLiteral(R"({"type":"FeatureCollection","features":[]})");
}

Json featureJson(Json properties, Json geometry) {
  Json f = Json::object();
  f["type"] = "Feature";
  f["properties"] = std::move(properties);
  f["geometry"] = std::move(geometry);
  return f;
}

std::optional<QString> geometryToWkt(MivoNative& m, const Json& geometry) {
  std::string text;
  try {
    // dump throws on strings that are not valid UTF-8; that is treated like a failed conversion,
    // so one such geometry does not end the whole operation.
    text = geometry.dump();
  } catch (const Json::exception&) {
    return std::nullopt;
  }
  return _try([&] { return m.geoJsonToWkt(QString::fromStdString(text)); });
}

// Empty when the engine call fails or when its answer does not parse. A parsed answer may still be
// something other than an object, which callers check for.
std::optional<Json> wktToGeometry(MivoNative& m, const QString& wkt) {
  const auto text = _try([&] { return m.wktToGeoJson(wkt); });
  if (!text) return std::nullopt;
  try {
    return Json::parse(text->toStdString());
  } catch (const Json::exception&) {
    return std::nullopt;
  }
}

// Centre of the box around all positions, not their mean, so dense vertices on one side do not
// pull it: longitudes 10, 10 and 20 give 15. Features that are not objects are ignored.
LngLat _bboxCenter(const Json& features) {
  constexpr double inf = std::numeric_limits<double>::infinity();
  double minX = inf, minY = inf, maxX = -inf, maxY = -inf;
  // The members of a collection count too: a layer of collections would otherwise be measured
  // in the zone of longitude 0.
  std::function<void(const Json&)> scanGeometry = [&](const Json& g) {
    if (!g.is_object()) return;
    if (const auto coords = g.find("coordinates"); coords != g.end()) {
      forEachPosition(*coords, [&](double x, double y) {
        minX = std::min(minX, x);
        minY = std::min(minY, y);
        maxX = std::max(maxX, x);
        maxY = std::max(maxY, y);
      });
    }
    if (const auto members = g.find("geometries"); members != g.end() && members->is_array()) {
      for (const Json& member : *members) scanGeometry(member);
    }
  };
  if (features.is_array()) {
    for (const Json& f : features) {
      if (!f.is_object()) continue;
      const auto g = f.find("geometry");
      if (g != f.end()) scanGeometry(*g);
    }
  }
  // The minimum is still infinite when no position was seen, and the default LngLat is returned
  // instead of a centre computed from infinities.
  if (std::isinf(minX) || std::isnan(minX)) return {};
  return {(minX + maxX) / 2, (minY + maxY) / 2};
}

LocalMetricFrame::LocalMetricFrame(LngLat c) : centre(c) {
  // Metres per degree of longitude at the centre's latitude, on a sphere of radius 6378137: about
  // 111319 at the equator and half that, about 55660, at latitude 60.
  kx = std::cos(c.lat * M_PI / 180.0) * 6378137.0 * M_PI / 180.0;
  // At a pole the cosine is almost zero and the factor drops to about 7e-12; the floor keeps the
  // scale from vanishing.
  if (std::fabs(kx) < 1e-9) kx = 1e-9;
}

// Rebuilds the nesting with `fn` applied to each position. Mapped positions have exactly two
// values, so a third one, such as a height, is dropped. Values that are not arrays are copied as
// they are.
Json _mapGeoJsonCoords(const Json& coords, const PointFn& fn) {
  if (!coords.is_array()) return coords;
  if (isPosition(coords)) {
    const auto [x, y] = fn(coords[0].get<double>(), coords[1].get<double>());
    return Json::array({x, y});
  }
  Json out = Json::array();
  for (const Json& item : coords) out.push_back(_mapGeoJsonCoords(item, fn));
  return out;
}

// Works on a copy, so the input stays as it was and the type and other keys are kept. Members of a
// collection are mapped recursively, since their coordinates lie under "geometries".
Json _mapGeometryCoords(const Json& geometry, const PointFn& fn) {
  Json out = geometry;
  if (!out.is_object()) return out;
  const auto coords = out.find("coordinates");
  if (coords != out.end() && !coords->is_null()) *coords = _mapGeoJsonCoords(*coords, fn);
  const auto members = out.find("geometries");
  if (members != out.end() && members->is_array()) {
    for (Json& member : *members) member = _mapGeometryCoords(member, fn);
  }
  return out;
}

// WKT that cannot be converted counts as empty, so a true result does not by itself prove that the
// engine produced an empty geometry.
bool _isEmptyWktGeometry(MivoNative& m, const QString& wkt) {
  const auto g = wktToGeometry(m, wkt);
  return !g || geometryValueIsEmpty(m, *g);
}

// Detects a transform that handed back degrees: UTM eastings lie around 500000, far outside
// -180..180. The whole box must fit the degree ranges, so a single position beyond them gives
// false, as does a geometry without positions under "coordinates".
bool _projectedWktStillLooksGeographic(MivoNative& m, const QString& wkt) {
  const auto g = wktToGeometry(m, wkt);
  if (!g || !g->is_object()) return false;
  const auto coords = g->find("coordinates");
  if (coords == g->end()) return false;
  constexpr double inf = std::numeric_limits<double>::infinity();
  double minX = inf, minY = inf, maxX = -inf, maxY = -inf;
  bool any = false;
  forEachPosition(*coords, [&](double x, double y) {
    any = true;
    minX = std::min(minX, x);
    minY = std::min(minY, y);
    maxX = std::max(maxX, x);
    maxY = std::max(maxY, y);
  });
  return any && minX >= -180 && maxX <= 180 && minY >= -90 && maxY <= 90;
}

// Empty only for an empty list. Tries a single union of everything first and falls back to joining
// one at a time when the engine rejects the bag.
std::optional<QString> unionAll(MivoNative& m, const QList<QString>& wkts, bool dissolveFold) {
  if (wkts.isEmpty()) return std::nullopt;
  if (wkts.size() > 1) {
    // One cascaded union over all of them is far cheaper than a fold on large sets.
    QString bag;
    // The 20 covers the 19 characters of the opening word with its bracket and the closing
    // bracket; each part adds one for a comma. Reserving avoids repeated regrowth on large sets.
    qsizetype size = 20;
    for (const QString& w : wkts) size += w.size() + 1;
    bag.reserve(size);
    bag += QStringLiteral("GEOMETRYCOLLECTION(");
    for (qsizetype i = 0; i < wkts.size(); ++i) {
      if (i) bag += u',';
      bag += wkts[i];
    }
    bag += u')';
    if (auto u = _try([&] { return m.unaryUnion(bag); })) return u;
  }
  QString acc = wkts.first();
  for (qsizetype i = 1; i < wkts.size(); ++i) {
    // A part whose union fails is left out and the result so far is kept, so one bad geometry does
    // not discard the rest.
    if (auto next = _try([&] { return m.union_(acc, wkts[i]); })) acc = *next;
  }
  // Also applies to a single input, which skipped the bag above and would otherwise be returned
  // untouched.
  if (dissolveFold) {
    if (auto u = _try([&] { return m.unaryUnion(acc); })) return u;
  }
  return acc;
}

// Picks the zone from the box centre of all features, then tries the transform on the first
// geometry that converts to WKT and returns on that evidence. The local frame is used for the
// whole set when this probe fails or still looks like degrees, so results in one frame stay
// comparable.
MetricFrame MetricFrame::choose(MivoNative& m, const Json& features) {
  const LngLat centre = _bboxCenter(features);
  const int epsg = utmEpsgFor(centre.lng, centre.lat);
  for (const Json& f : features) {
    if (!f.is_object()) continue;
    const auto g = f.find("geometry");
    if (g == f.end() || !g->is_object()) continue;
    const auto wkt = geometryToWkt(m, *g);
    if (!wkt) continue;
    const auto projected = _try([&] { return m.transformWkt(*wkt, 4326, epsg); });
    return MetricFrame(centre, epsg,
                       !projected || _projectedWktStillLooksGeographic(m, *projected));
  }
  // No geometry could be tried, so the UTM frame stands untested.
  return MetricFrame(centre, epsg, false);
}

// The local branch maps the coordinates before the engine sees them; the UTM branch converts first
// and lets the engine reproject the WKT.
std::optional<QString> MetricFrame::geomToMetricWkt(MivoNative& m, const Json& geometry) const {
  if (!geometry.is_object()) return std::nullopt;
  if (_useLocal) {
    return geometryToWkt(m, _mapGeometryCoords(geometry, [this](double x, double y) {
                           return _local.toMeters(x, y);
                         }));
  }
  const auto wkt = geometryToWkt(m, geometry);
  if (!wkt) return std::nullopt;
  return _try([&] { return m.transformWkt(*wkt, 4326, _epsg); });
}

// The local frame works on GeoJSON coordinates, so WKT takes a detour through the engine's GeoJSON
// there; in UTM it is reprojected directly.
std::optional<QString> MetricFrame::wktToMetric(MivoNative& m, const QString& wkt) const {
  if (!_useLocal) return _try([&] { return m.transformWkt(wkt, 4326, _epsg); });
  const auto g = wktToGeometry(m, wkt);
  if (!g || !g->is_object()) return std::nullopt;
  return geomToMetricWkt(m, *g);
}

// The way back from geomToMetricWkt and wktToMetric, to be called on the same frame that made the
// WKT, because zone and local centre are held in it. Anything that does not end as a JSON object
// gives an empty optional.
std::optional<Json> MetricFrame::metricWktToWgs84Geometry(MivoNative& m, const QString& wkt) const {
  std::optional<Json> g;
  if (_useLocal) {
    g = wktToGeometry(m, wkt);
    if (g && g->is_object())
      g = _mapGeometryCoords(*g, [this](double x, double y) { return _local.toLngLat(x, y); });
  } else {
    const auto back = _try([&] { return m.transformWkt(wkt, _epsg, 4326); });
    if (back) g = wktToGeometry(m, *back);
  }
  if (!g || !g->is_object()) return std::nullopt;
  return g;
}

std::optional<Box> boxOfGeometry(const Json& geometry) {
  constexpr double inf = std::numeric_limits<double>::infinity();
  // Starts inside out, so the first position sets all four sides, and a box never touched stays
  // infinite and is reported as empty by the check at the end.
  Box b{inf, inf, -inf, -inf};
  std::function<void(const Json&)> scan = [&](const Json& g) {
    if (!g.is_object()) return;
    if (const auto coords = g.find("coordinates"); coords != g.end()) {
      forEachPosition(*coords, [&](double x, double y) {
        b.minX = std::min(b.minX, x);
        b.minY = std::min(b.minY, y);
        b.maxX = std::max(b.maxX, x);
        b.maxY = std::max(b.maxY, y);
      });
    }
    if (const auto members = g.find("geometries"); members != g.end() && members->is_array())
      for (const Json& member : *members) scan(member);
  };
  scan(geometry);
  if (!std::isfinite(b.minX) || !std::isfinite(b.minY) || !std::isfinite(b.maxX) ||
      !std::isfinite(b.maxY))
    return std::nullopt;
  return b;
}

// Reads the box straight from the text, without an engine call or JSON. Letters are skipped, and
// brackets and commas start a new position: "LINESTRING Z (1 2 9, 3 4 9)" gives minimum 1, 2 and
// maximum 3, 4. "POINT EMPTY" gives none.
std::optional<Box> boxOfWkt(const QString& wkt) {
  constexpr double inf = std::numeric_limits<double>::infinity();
  Box b{inf, inf, -inf, -inf};
  const QByteArray text = wkt.toLatin1();
  const char* p = text.constData();
  const char* const end = p + text.size();
  int item = 0;  // number of the value within the current position
  double x = 0;
  while (p < end) {
    const char c = *p;
    if (c == ',' || c == '(' || c == ')') {
      item = 0;
      ++p;
    } else if ((c >= '0' && c <= '9') || c == '-' || c == '.') {
      double v = 0;
      const auto r = std::from_chars(p, end, v);  // not locale-bound, unlike strtod
      if (r.ec != std::errc() || r.ptr == p) {
        ++p;
        continue;
      }
      p = r.ptr;
      if (item == 0) {
        // x is held back until its y arrives, so a lone number never widens the box. Third and
        // later values are counted but not used.
        x = v;
      } else if (item == 1) {
        b.minX = std::min(b.minX, x);
        b.maxX = std::max(b.maxX, x);
        b.minY = std::min(b.minY, v);
        b.maxY = std::max(b.maxY, v);
      }
      ++item;
    } else {
      ++p;
    }
  }
  // Testing the minima is enough, since the maxima are set in the same step.
  if (!std::isfinite(b.minX) || !std::isfinite(b.minY)) return std::nullopt;
  return b;
}

namespace {

constexpr qsizetype kNodeSize = 16;

// Pads by a billionth of the value, at least 1e-9: an easting of 500000 moves by 0.0005. Boxes
// that should touch but differ by rounding still meet, at the price of a few extra candidates that
// callers have to test exactly.
Box widened(const Box& b) {
  const auto pad = [](double v) { return 1e-9 * std::max(1.0, std::fabs(v)); };
  return {b.minX - pad(b.minX), b.minY - pad(b.minY), b.maxX + pad(b.maxX), b.maxY + pad(b.maxY)};
}

Box cover(const Box& a, const Box& b) {
  return {std::min(a.minX, b.minX), std::min(a.minY, b.minY), std::max(a.maxX, b.maxX),
          std::max(a.maxY, b.maxY)};
}

// Sort-tile-recursive order of `ids` by the centres of their boxes.
template <typename BoxOf>
void strOrder(std::vector<qsizetype>& ids, BoxOf&& boxOf) {
  // The sum is twice the centre, which sorts the same without a division.
  const auto cx = [&](qsizetype i) { return boxOf(i).minX + boxOf(i).maxX; };
  const auto cy = [&](qsizetype i) { return boxOf(i).minY + boxOf(i).maxY; };
  std::sort(ids.begin(), ids.end(), [&](qsizetype a, qsizetype b) { return cx(a) < cx(b); });
  const qsizetype leaves = (qsizetype(ids.size()) + kNodeSize - 1) / kNodeSize;
  // Roughly as many slices as leaves per slice, to keep nodes compact. For 1000 items there are 63
  // leaves, the root 7.94 rounds up to 8 slices, and each holds 8 * 16 = 128 items, the last one
  // 104.
  const qsizetype slices = std::max<qsizetype>(1, qsizetype(std::ceil(std::sqrt(double(leaves)))));
  const qsizetype perSlice = slices * kNodeSize;
  for (qsizetype s = 0; s < qsizetype(ids.size()); s += perSlice) {
    const auto first = ids.begin() + s;
    const auto last = ids.begin() + std::min<qsizetype>(s + perSlice, qsizetype(ids.size()));
    std::sort(first, last, [&](qsizetype a, qsizetype b) { return cy(a) < cy(b); });
  }
}

}  // namespace

// Packs the boxes bottom up into nodes of at most 16 children, ending in a single root: 1000 boxes
// give levels of 63, 4 and 1 nodes. Entries without a box are left out and so are never found, but
// the others keep their position in `boxes` as their number.
BoxIndex::BoxIndex(const std::vector<std::optional<Box>>& boxes) {
  _itemBoxes.resize(boxes.size());
  for (size_t i = 0; i < boxes.size(); ++i) {
    if (!boxes[i]) continue;
    _itemBoxes[i] = widened(*boxes[i]);
    _items.push_back(qsizetype(i));
  }
  if (_items.empty()) return;
  strOrder(_items, [&](qsizetype i) -> const Box& { return _itemBoxes[size_t(i)]; });
  // Leaves' parents over items, then parents of parents until one node is left.
  std::vector<Node> level;
  for (qsizetype s = 0; s < qsizetype(_items.size()); s += kNodeSize) {
    const qsizetype n = std::min<qsizetype>(kNodeSize, qsizetype(_items.size()) - s);
    Box b = _itemBoxes[size_t(_items[size_t(s)])];
    for (qsizetype k = 1; k < n; ++k) b = cover(b, _itemBoxes[size_t(_items[size_t(s + k)])]);
    // On the lowest level `first` is a place in _items; on higher levels it is a place in the
    // level beneath.
    level.push_back({b, s, n});
  }
  _levels.push_back(std::move(level));
  while (_levels.back().size() > 1) {
    std::vector<Node>& below = _levels.back();
    std::vector<qsizetype> order(below.size());
    for (size_t k = 0; k < order.size(); ++k) order[k] = qsizetype(k);
    strOrder(order, [&](qsizetype k) -> const Box& { return below[size_t(k)].box; });
    std::vector<Node> sorted;
    sorted.reserve(below.size());
    for (qsizetype k : order) sorted.push_back(below[size_t(k)]);
    // The level must be in its final order before its parents are made, since they record places
    // in it. Moving a node is harmless to its own children, as it carries their range along.
    below = std::move(sorted);
    std::vector<Node> up;
    for (qsizetype s = 0; s < qsizetype(below.size()); s += kNodeSize) {
      const qsizetype n = std::min<qsizetype>(kNodeSize, qsizetype(below.size()) - s);
      Box b = below[size_t(s)].box;
      for (qsizetype k = 1; k < n; ++k) b = cover(b, below[size_t(s + k)].box);
      up.push_back({b, s, n});
    }
    // Has to be the last use of `below` in this round: growing _levels can move its elements and
    // leave the reference dangling.
    _levels.push_back(std::move(up));
  }
}

// Walks down from the root, skipping subtrees whose box misses the query. `fn` returns false to
// stop; visit then returns false, and true when the walk ran to its end. Items come in tree order,
// not input order.
template <typename Visit>
bool BoxIndex::visit(const Box& box, Visit&& fn) const {
  if (_levels.empty()) return true;
  std::vector<std::pair<size_t, qsizetype>> stack{{_levels.size() - 1, 0}};
  while (!stack.empty()) {
    const auto [level, k] = stack.back();
    stack.pop_back();
    const Node& node = _levels[level][size_t(k)];
    if (!boxesMeet(node.box, box)) continue;
    for (qsizetype c = node.first; c < node.first + node.count; ++c) {
      if (level == 0) {
        const qsizetype item = _items[size_t(c)];
        if (boxesMeet(_itemBoxes[size_t(item)], box) && !fn(item)) return false;
      } else {
        stack.push_back({level - 1, c});
      }
    }
  }
  return true;
}

std::vector<qsizetype> BoxIndex::query(const Box& box) const {
  std::vector<qsizetype> out;
  visit(box, [&](qsizetype i) {
    out.push_back(i);
    return true;
  });
  // Restores input order, so callers get a repeatable sequence that does not depend on how the
  // tree was packed.
  std::sort(out.begin(), out.end());
  return out;
}

bool BoxIndex::anyMeets(const Box& box) const {
  // The callback stops at the first hit, so visit returns false exactly when something meets the
  // box; hence the negation. An empty index gives false.
  return !visit(box, [](qsizetype) { return false; });
}

}  // namespace geom_ops
}  // namespace terrakit
