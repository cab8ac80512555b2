/*
 * Fills in tile URLs, converts base maps to and from JSON, and turns MBTiles bounds into a
 * Mercator box. The field readers below let fromJson treat a missing or null field as absent,
 * while a field of another type throws, so the caller gets either a complete source or none. A
 * source read back gets a new id, because the id is not among the fields written.
 */
#include "features/basemaps/base_map_source.h"

#include "features/layers/layer_data.h"

#include <QPointF>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <stdexcept>

namespace terrakit {

QString BaseMapSource::newId() {
  // The atomic step gives two threads creating sources at once different numbers; the first id is
  // "tile:1".
  static std::atomic<quint64> next{1};
  return QStringLiteral("tile:") + QString::number(next.fetch_add(1));
}

QString BaseMapSource::tileUrl(int z, int x, int y) const {
  // At level 3 there are 8 rows, so y = 2 becomes 8 - 1 - 2 = 5 when flipped. The shift is done in
  // 64 bits because a 32-bit one would overflow from level 31.
  const qint64 row = flipY ? (qint64(1) << z) - 1 - y : y;
  QString out = url;
  out.replace(QLatin1String("{z}"), QString::number(z));
  out.replace(QLatin1String("{x}"), QString::number(x));
  out.replace(QLatin1String("{y}"), QString::number(row));
  return out;
}

Json BaseMapSource::toJson() const {
  Json j = Json::object();
  j["name"] = toStd(name);
  j["url"] = toStd(url);
  j["flipY"] = flipY;
  j["maxZoom"] = maxZoom;
  j["visible"] = visible;
  j["opacity"] = opacity;
  return j;
}

namespace {

[[noreturn]] void wrongType(const char* key) {
  throw std::invalid_argument(std::string("base map field \"") + key + "\" has the wrong type");
}

QString textField(const Json& json, const char* key) {
  const Json* v = jsonField(json, key);
  if (!v || v->is_null()) return {};
  if (!v->is_string()) wrongType(key);
  return fromStd(v->get<std::string>());
}

bool boolField(const Json& json, const char* key) {
  const Json* v = jsonField(json, key);
  if (!v || v->is_null()) return false;
  if (!v->is_boolean()) wrongType(key);
  return v->get<bool>();
}

}  // namespace

BaseMapSource BaseMapSource::fromJson(const Json& json) {
  if (!json.is_object()) throw std::invalid_argument("base map entry is not an object");
  BaseMapSource s;
  s.name = textField(json, "name");
  s.url = textField(json, "url");
  s.flipY = boolField(json, "flipY");
  s.visible = boolField(json, "visible");
  // Missing or null fields keep their defaults.
  if (const Json* v = jsonField(json, "maxZoom"); v && !v->is_null()) {
    if (!v->is_number()) wrongType("maxZoom");
    // Truncated toward zero; out-of-range values are held at the int limits.
    const double d = std::trunc(v->get<double>());
    // Clamping comes before the cast because converting an out-of-range double to int is
    // undefined. 17.9 gives 17; an infinity or NaN falls back to 18.
    s.maxZoom = std::isfinite(d) ? int(std::clamp<double>(d, std::numeric_limits<int>::min(),
                                                          std::numeric_limits<int>::max()))
                                 : 18;
  }
  if (const Json* v = jsonField(json, "opacity"); v && !v->is_null()) {
    if (!v->is_number()) wrongType("opacity");
    s.opacity = v->get<double>();
  }
  s.userDefined = true;
  return s;
}

std::optional<std::array<double, 4>> tileMercatorBoundsFromMeta(const Json& meta) {
  const Json* bounds = jsonField(meta, "bounds");
  // Entries after the fourth are ignored.
  if (!bounds || !bounds->is_array() || bounds->size() < 4) return std::nullopt;
  double v[4];
  for (int i = 0; i < 4; ++i) {
    if (!(*bounds)[size_t(i)].is_number()) return std::nullopt;
    v[i] = (*bounds)[size_t(i)].get<double>();
  }
  const QPointF a = lngLatToMercator(v[0], v[1]);
  const QPointF b = lngLatToMercator(v[2], v[3]);
  // Taking the minimum and maximum per axis keeps the box ordered: with longitudes 10 and -5, minX
  // comes from -5.
  return std::array<double, 4>{std::min(a.x(), b.x()), std::min(a.y(), b.y()),
                               std::max(a.x(), b.x()), std::max(a.y(), b.y())};
}

}  // namespace terrakit
