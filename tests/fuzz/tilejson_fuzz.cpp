// The TileJSON of an online terrain service, as a service may send it: any text gives a usable
// document or none; a usable one has a template and zooms the tile pyramid can hold, and with a
// service key the key is in neither the template nor the text kept in the cache.
#include <cstdint>
#include <cstdlib>

#include <QByteArray>
#include <QString>

#include "features/terrain/terrain_rgb_tile_json.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const bool hasKey = data[0] % 2 == 1;
  const QString url = hasKey ? QStringLiteral("https://t.example/a/tiles.json?key=SECRETKEY")
                             : QStringLiteral("https://t.example/a/tiles.json");
  const QByteArray bytes(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1));
  const terrakit::ParsedTerrainRgbTileJson parsed =
      terrakit::parseTerrainRgbTileJson(bytes, url, hasKey);
  if (parsed.tileJson && !parsed.cacheText) std::abort();
  if (hasKey && parsed.cacheText && !bytes.contains("SECRETKEY") &&
      parsed.cacheText->contains("SECRETKEY"))
    std::abort();
  if (!parsed.tileJson) return 0;
  const terrakit::TerrainRgbTileJson& tj = *parsed.tileJson;
  if (tj.tileUrlTemplate.isEmpty()) std::abort();
  if (tj.minZoom < 0 || tj.minZoom > tj.maxZoom ||
      tj.maxZoom > terrakit::TerrainRgbTileJson::kMaxUsableZoom)
    std::abort();
  (void)tj.urlFor(tj.maxZoom, (1 << tj.maxZoom) - 1, 0);
  (void)terrakit::stripTerrainRgbServiceKey(tj.tileUrlTemplate);
  return 0;
}
