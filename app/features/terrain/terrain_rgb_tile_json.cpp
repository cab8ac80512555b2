/*
 * Turns the bytes of a TileJSON answer into a checked tile template and zoom range, plus the text
 * to keep in the cache. parseTerrainRgbTileJson drives it: the bytes become a JSON object, the
 * cache text is made from that object, and fromJson then reads the same object into the usable
 * document. When the service has a key, both results pass through stripTerrainRgbServiceKey. The
 * functions share no state, and unusable input comes back as an empty optional.
 */
#include "features/terrain/terrain_rgb_tile_json.h"

#include <QStringDecoder>
#include <QStringList>
#include <QUrl>
#include <QUrlQuery>

#include <cmath>
#include <exception>
#include <string_view>

#include "core/bounded_json.h"

namespace terrakit {

namespace {

// The document, when the bytes are strict UTF-8 JSON holding an object within the bounds of
// outside JSON (nesting, keys). Runs on a worker: it is the service's text.
std::optional<Json> parseObject(const QByteArray& bytes) {
  // Stateless decoding counts a sequence cut off at the end as an error instead of holding it for
  // a next chunk. The decoded text is dropped; only the error flag matters, and the parser gets
  // the original bytes.
  QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  (void)utf8.decode(bytes);
  if (utf8.hasError()) return std::nullopt;
  try {
    Json doc = parseBoundedJson(std::string_view(bytes.constData(), size_t(bytes.size())));
    if (!doc.is_object()) return std::nullopt;
    return doc;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// The text kept in the cache: as received, but with the service key taken out of every tile
// address when the service has one.
QByteArray cacheTextOf(const QByteArray& received, const Json& doc, bool hasKey) {
  if (!hasKey) return received;
  Json copy = doc;
  // `contains` goes first because `operator[]` on a mutable object would insert a null "tiles"
  // member into the cached text.
  if (Json* tiles = copy.contains("tiles") ? &copy["tiles"] : nullptr; tiles && tiles->is_array())
    for (Json& t : *tiles)
      if (t.is_string()) t = toStd(stripTerrainRgbServiceKey(fromStd(t.get<std::string>())));
  const std::string text = copy.dump(-1, ' ', false, Json::error_handler_t::replace);
  return QByteArray(text.data(), qsizetype(text.size()));
}

}  // namespace

// ---- TileJSON ----

QString TerrainRgbTileJson::_resolveTemplate(const QString& tileJsonUrl,
                                             const QString& tileTemplate) {
  // "{z}/{x}/{y}.png" has no scheme, so beside "a/b/tiles.json" it becomes "a/b/{z}/{x}/{y}.png".
  const QUrl asUrl(tileTemplate);
  if (asUrl.isValid() && !asUrl.scheme().isEmpty()) return tileTemplate;
  const qsizetype slash = tileJsonUrl.lastIndexOf(QLatin1Char('/'));
  const QString base = slash < 0 ? tileJsonUrl + QLatin1Char('/') : tileJsonUrl.left(slash + 1);
  return base + tileTemplate;
}

std::optional<TerrainRgbTileJson> TerrainRgbTileJson::fromJson(const QString& tileJsonUrl,
                                                               const Json& map) {
  if (!map.is_object()) return std::nullopt;
  TerrainRgbTileJson tj;
  const Json* tiles = jsonField(map, "tiles");
  if (!tiles || !tiles->is_array() || tiles->empty()) return std::nullopt;
  const Json& first = (*tiles)[0];
  const QString tmpl =
      first.is_string() ? fromStd(first.get<std::string>()) : fromStd(first.dump());
  // A "bounds" that is not an array of four entries is ignored and the defaults stay; four entries
  // with a non-number among them refuse the whole document.
  if (const Json* b = jsonField(map, "bounds"); b && b->is_array() && b->size() == 4) {
    for (int i = 0; i < 4; ++i) {
      if (!(*b)[i].is_number()) return std::nullopt;
      tj.bounds[size_t(i)] = (*b)[i].get<double>();
    }
  }
  tj.tileUrlTemplate = _resolveTemplate(tileJsonUrl, tmpl);
  // A missing or null zoom takes the fallback, and a fraction is cut towards zero: 14.9 gives 14.
  auto zoomOf = [&](const char* key, int fallback) -> std::optional<double> {
    const Json* v = jsonField(map, key);
    if (!v || v->is_null()) return double(fallback);
    if (!v->is_number()) return std::nullopt;
    return std::trunc(v->get<double>());
  };
  const auto minZ = zoomOf("minzoom", 0), maxZ = zoomOf("maxzoom", 14);
  if (!minZ || !maxZ) return std::nullopt;
  // Zooms the pyramid cannot hold make the document unusable rather than overflow its sizes.
  if (!(*minZ >= 0 && *minZ <= *maxZ && *maxZ <= kMaxUsableZoom)) return std::nullopt;
  // The casts come after the range check, since converting a double too large for int is
  // undefined.
  tj.minZoom = int(*minZ);
  tj.maxZoom = int(*maxZ);
  return tj;
}

QString TerrainRgbTileJson::urlFor(int z, int x, int y) const {
  QString url = tileUrlTemplate;
  url.replace(QStringLiteral("{z}"), QString::number(z));
  url.replace(QStringLiteral("{x}"), QString::number(x));
  url.replace(QStringLiteral("{y}"), QString::number(y));
  return url;
}

// ---- keys ----

QString terrainRgbServiceKey(const QString& url) {
  // The fragment is cut off before parsing so that it cannot end up in the value. The result is
  // percent-decoded: "key=a%2Fb" gives "a/b".
  const qsizetype q = url.indexOf(QLatin1Char('?'));
  if (q < 0) return QString();
  QString query = url.mid(q + 1);
  if (const qsizetype hash = query.indexOf(QLatin1Char('#')); hash >= 0) query.truncate(hash);
  const QUrlQuery items(query);
  return items.queryItemValue(QStringLiteral("key"), QUrl::FullyDecoded);
}

// Works on the raw text, so the remaining parameters keep their order and encoding:
// "t?key=K&v=2#f" becomes "t?v=2#f", and "t?key=K" becomes "t" without a question mark.
QString stripTerrainRgbServiceKey(const QString& urlTemplate) {
  const qsizetype q = urlTemplate.indexOf(QLatin1Char('?'));
  if (q < 0) return urlTemplate;
  QString query = urlTemplate.mid(q + 1), fragment;
  if (const qsizetype hash = query.indexOf(QLatin1Char('#')); hash >= 0) {
    fragment = query.mid(hash);
    query.truncate(hash);
  }
  QStringList kept;
  for (const QString& part : query.split(QLatin1Char('&'))) {
    const QString name = part.section(QLatin1Char('='), 0, 0);
    if (name != QLatin1String("key") && !part.isEmpty()) kept << part;
  }
  QString out = urlTemplate.left(q);
  if (!kept.isEmpty()) out += QLatin1Char('?') + kept.join(QLatin1Char('&'));
  return out + fragment;
}

ParsedTerrainRgbTileJson parseTerrainRgbTileJson(const QByteArray& bytes, const QString& url,
                                                 bool hasKey) {
  ParsedTerrainRgbTileJson out;
  const auto doc = parseObject(bytes);
  if (!doc) return out;
  // Set before the document is judged, so an object that fromJson refuses still yields a cache
  // text.
  out.cacheText = cacheTextOf(bytes, *doc, hasKey);
  out.tileJson = TerrainRgbTileJson::fromJson(url, *doc);
  if (out.tileJson && hasKey)
    out.tileJson->tileUrlTemplate = stripTerrainRgbServiceKey(out.tileJson->tileUrlTemplate);
  return out;
}

}  // namespace terrakit
