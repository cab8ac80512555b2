#pragma once
// The TileJSON document of an online terrain-RGB service: its tile template, bounds and zooms,
// read from the service's text (which may be hostile: it is parsed within the bounds of outside
// JSON), and the service key that is kept out of every cached copy.
#include <QByteArray>
#include <QString>

#include <array>
#include <optional>

#include "core/json.h"

namespace terrakit {

struct TerrainRgbTileJson {
  QString tileUrlTemplate;  // absolute, with "{z}", "{x}" and "{y}"
  std::array<double, 4> bounds{-180, -85.051129, 180, 85.051129};  // west, south, east, north
  int minZoom = 0;
  int maxZoom = 14;

  // Deepest zoom the pyramid's sizes can hold (256 << 22 still fits an int).
  static constexpr int kMaxUsableZoom = 22;

  // None when the document is unusable: no non-empty "tiles" array, a non-number in "bounds",
  // "minzoom" or "maxzoom", or a zoom range outside 0 … 22.
  static std::optional<TerrainRgbTileJson> fromJson(const QString& tileJsonUrl, const Json& map);
  // A template with a scheme as it is; otherwise the TileJSON address up to its last "/" in
  // front of it.
  static QString _resolveTemplate(const QString& tileJsonUrl, const QString& tileTemplate);
  // The template with the zoom, column and row filled in (rows from the north).
  QString urlFor(int z, int x, int y) const;
};

// The `key` query value of an address, or empty; and an address template without it.
QString terrainRgbServiceKey(const QString& url);
QString stripTerrainRgbServiceKey(const QString& urlTemplate);

// A TileJSON text parsed once: the usable document, with the service key taken out of its
// template when `hasKey`, and the text to keep in the cache (the received text, or with the key
// taken out of every tile address) when the text is a JSON object at all. Pure; runs on workers.
struct ParsedTerrainRgbTileJson {
  std::optional<TerrainRgbTileJson> tileJson;
  std::optional<QByteArray> cacheText;
};
ParsedTerrainRgbTileJson parseTerrainRgbTileJson(const QByteArray& bytes, const QString& url,
                                                 bool hasKey);

}  // namespace terrakit
