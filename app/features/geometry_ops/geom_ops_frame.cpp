#include "features/geometry_ops/geom_ops_frame.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "features/geometry_ops/geom_ops.h"

namespace terrakit {

int utmEpsgFor(double longitude, double latitude) {
  const int zone = std::clamp(int(std::floor((longitude + 180.0) / 6.0)) + 1, 1, 60);
  return (latitude >= 0 ? 32600 : 32700) + zone;
}

namespace geom_ops {

namespace {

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
    return true;
  }
  const auto coords = g.find("coordinates");
  return coords == g.end() || !hasPosition(*coords);
}

}  // namespace

Json decodeCollection(const QString& text) {
  Json doc;
  try {
    doc = Json::parse(text.toStdString());
  } catch (const Json::exception&) {
    throw MivoError(QStringLiteral("输入不是有效的 JSON"));
  }
  if (!doc.is_object()) throw MivoError(QStringLiteral("输入不是 JSON 对象"));
  return doc;
}

Json featuresOf(const Json& collection) {
  const auto it = collection.find("features");
  if (it == collection.end() || it->is_null()) return Json::array();
  if (!it->is_array()) throw MivoError(QStringLiteral("\"features\" 不是列表"));
  return *it;
}

const Json& geometryOf(const Json& feature) {
  static const Json null;
  if (!feature.is_object()) throw MivoError(QStringLiteral("要素不是 JSON 对象"));
  const auto it = feature.find("geometry");
  return it == feature.end() ? null : *it;
}

Json propertiesOf(const Json& feature) {
  if (!feature.is_object()) throw MivoError(QStringLiteral("要素不是 JSON 对象"));
  const auto it = feature.find("properties");
  if (it == feature.end() || it->is_null()) return Json::object();
  if (!it->is_object()) throw MivoError(QStringLiteral("要素属性不是 JSON 对象"));
  return *it;
}

QString collectionText(Json features) {
  Json out = Json::object();
  out["type"] = "FeatureCollection";
  out["features"] = std::move(features);
  return QString::fromStdString(out.dump());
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
    text = geometry.dump();
  } catch (const Json::exception&) {
    return std::nullopt;
  }
  return _try([&] { return m.geoJsonToWkt(QString::fromStdString(text)); });
}

std::optional<Json> wktToGeometry(MivoNative& m, const QString& wkt) {
  const auto text = _try([&] { return m.wktToGeoJson(wkt); });
  if (!text) return std::nullopt;
  try {
    return Json::parse(text->toStdString());
  } catch (const Json::exception&) {
    return std::nullopt;
  }
}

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
  if (std::isinf(minX) || std::isnan(minX)) return {};
  return {(minX + maxX) / 2, (minY + maxY) / 2};
}

LocalMetricFrame::LocalMetricFrame(LngLat c) : centre(c) {
  kx = std::cos(c.lat * M_PI / 180.0) * 6378137.0 * M_PI / 180.0;
  if (std::fabs(kx) < 1e-9) kx = 1e-9;
}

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

bool _isEmptyWktGeometry(MivoNative& m, const QString& wkt) {
  const auto g = wktToGeometry(m, wkt);
  return !g || geometryValueIsEmpty(m, *g);
}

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

std::optional<QString> unionAll(MivoNative& m, const QList<QString>& wkts, bool dissolveFold) {
  if (wkts.isEmpty()) return std::nullopt;
  if (wkts.size() > 1) {
    // One cascaded union over all of them is far cheaper than a fold on large sets.
    QString bag;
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
    if (auto next = _try([&] { return m.union_(acc, wkts[i]); })) acc = *next;
  }
  if (dissolveFold) {
    if (auto u = _try([&] { return m.unaryUnion(acc); })) return u;
  }
  return acc;
}

}  // namespace geom_ops
}  // namespace terrakit
