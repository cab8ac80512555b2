#pragma once
// Heights of an online terrain-RGB service, read tile by tile for the 3D viewer and the contour
// overlay. Opening reads the service's TileJSON (its cached copy first, refreshed in the
// background) and one sample tile for the statistics; tiles are downloaded once into the tile
// disk cache and the last 512 decoded tiles stay in memory. All of it runs on the UI thread's
// event loop; nothing blocks.
//
// A service key in the TileJSON address ("key" in its query) never reaches a file: it is taken
// out of the cached TileJSON's tile addresses and put back into each tile request, and neither
// the key nor an address carrying it is logged.
#include <QByteArray>
#include <QFuture>
#include <QHash>
#include <QString>

#include <array>
#include <deque>
#include <memory>
#include <optional>

#include "core/error.h"
#include "core/json.h"
#include "features/basemaps/tile_disk_cache.h"
#include "features/terrain/online_terrain_source.h"
#include "features/terrain/terrain_elevation_source.h"

class QNetworkAccessManager;

namespace terrakit {

// Opening failed: "在线地形服务配置不可用" (no usable TileJSON) or "在线地形服务暂时不可用"
// (the service did not answer with its TileJSON).
class TerrainRgbException : public ErrorOf<TerrainRgbException> {
public:
  using ErrorOf::ErrorOf;
};

inline const QString kTerrainRgbConfigUnavailable = QStringLiteral("在线地形服务配置不可用");
inline const QString kTerrainRgbServiceUnavailable = QStringLiteral("在线地形服务暂时不可用");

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

// Heights of terrain-RGB pixels: (R × 65536 + G × 256 + B) × 0.1 − 10000 m, alpha ignored, rows
// from the north-west corner. `rgba` holds width × height × 4 bytes.
ElevationTile decodeTerrainRgbRgba(const uchar* rgba, int width, int height);
ElevationTile decodeTerrainRgbRgba(const QByteArray& rgba, int width, int height);

// The `key` query value of an address, or empty; and an address template without it.
QString terrainRgbServiceKey(const QString& url);
QString stripTerrainRgbServiceKey(const QString& urlTemplate);

class TerrainRgbElevationSource : public TerrainElevationSource,
                                  public std::enable_shared_from_this<TerrainRgbElevationSource> {
  struct Token {};

public:
  static constexpr int kMemoryTiles = 512;
  static constexpr qint64 kMaxTileJsonBytes = 1024 * 1024;

  struct Options {
    // Replaces the application-support folder (tests); an empty text means there is none.
    std::optional<QString> supportDir;
  };

  // Opens the service of `source` (only its TileJSON address is used). Fails with
  // TerrainRgbException; a missing sample tile is no failure.
  static QFuture<std::shared_ptr<TerrainRgbElevationSource>> open(const OnlineTerrainSource& source,
                                                                  Options options = {});

  TerrainRgbElevationSource(Token, TerrainRgbTileJson tileJson, QString serviceKey,
                            std::shared_ptr<QNetworkAccessManager> http, Options options);
  ~TerrainRgbElevationSource() override;
  TerrainRgbElevationSource(const TerrainRgbElevationSource&) = delete;
  TerrainRgbElevationSource& operator=(const TerrainRgbElevationSource&) = delete;

  int width() const override { return 256 << _tileJson.maxZoom; }
  int height() const override { return 256 << _tileJson.maxZoom; }
  int maxLevel() const override { return _tileJson.maxZoom; }
  std::optional<ElevationStats> stats() const override { return _stats; }
  const std::optional<Float64Array>& sample() const override { return _sample; }
  int sampleWidth() const override { return _sampleWidth; }
  int sampleHeight() const override { return _sampleHeight; }
  std::optional<double> nodata() const override { return std::nullopt; }

  // The tile of `level` (level 0 reads the deepest zoom). Below the service's minimum zoom by
  // one or two levels, the covering tiles of the minimum zoom are put together into one tile;
  // further below, none. Never fails: anything unreadable is none.
  QFuture<std::optional<ElevationTile>> readTile(int level, int tx, int ty) override;

  // Aborts the requests in flight and empties the tile memory; the source is not used again.
  void dispose();
  bool isDisposed() const { return _disposed; }

  const TerrainRgbTileJson& tileJson() const { return _tileJson; }
  TileDiskCache& diskCache() { return _disk; }
  int memoryTileCount() const { return int(_memory.size()); }
  bool hasMemoryTile(int z, int x, int y) const { return _memory.contains(_key(z, x, y)); }

  // The sample's zoom, column and row for a maximum zoom.
  static std::array<int, 3> sampleTileFor(int maxZoom);
  // Decoded image bytes, or none.
  static std::optional<ElevationTile> _decodeTile(const QByteArray& bytes);

private:
  static QString _key(int z, int x, int y);
  // One tile of zoom `z` from memory, disk or the service.
  QFuture<std::optional<ElevationTile>> _readExact(int z, int x, int y);
  // The tile of zoom `z` put together from the tiles of the minimum zoom that cover it.
  QFuture<std::optional<ElevationTile>> _readComposed(int z, int x, int y);
  QFuture<std::optional<ElevationTile>> _tileFromDisk(int z, int x, int y);
  // Bytes of a 200 answer, or none.
  QFuture<std::optional<QByteArray>> _fetchBytes(int z, int x, int y);
  QFuture<void> _readSample();
  void _remember(const QString& key, const ElevationTile& tile);
  // The address requested for a tile: the cached template with the service key put back.
  QString _requestUrl(int z, int x, int y) const;

  TerrainRgbTileJson _tileJson;
  QString _serviceKey;
  std::shared_ptr<QNetworkAccessManager> _http;
  Options _options;
  TileDiskCache _disk;
  QHash<QString, ElevationTile> _memory;
  std::deque<QString> _order;  // keys of `_memory`, oldest first
  std::optional<ElevationStats> _stats;
  std::optional<Float64Array> _sample;
  int _sampleWidth = 0;
  int _sampleHeight = 0;
  bool _disposed = false;
};

}  // namespace terrakit
