#pragma once
// Heights of an online terrain-RGB service, read tile by tile for the 3D viewer and the contour
// overlay. Opening reads the service's TileJSON (its cached copy first, refreshed in the
// background) and one sample tile for the statistics (worked out on a worker); tiles are
// downloaded once into the tile disk cache and the last decoded tiles stay in memory as `float`
// heights, at most 512 of them and at most 256 MiB of heights. All of it runs on the UI thread's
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
#include "core/typed_arrays.h"
#include "features/basemaps/tile_disk_cache.h"
#include "features/terrain/online_terrain_source.h"
#include "features/terrain/terrain_elevation_source.h"
#include "features/terrain/terrain_rgb_tile_json.h"

class QNetworkAccessManager;

namespace terrakit {

class AppClock;

// Opening failed: "在线地形服务配置不可用" (no usable TileJSON) or "在线地形服务暂时不可用"
// (the service did not answer with its TileJSON).
class TerrainRgbException : public ErrorOf<TerrainRgbException> {
public:
  using ErrorOf::ErrorOf;
};

inline const QString kTerrainRgbConfigUnavailable = QStringLiteral("在线地形服务配置不可用");
inline const QString kTerrainRgbServiceUnavailable = QStringLiteral("在线地形服务暂时不可用");

// Heights of terrain-RGB pixels: (R × 65536 + G × 256 + B) × 0.1 − 10000 m, alpha ignored, rows
// from the north-west corner. `rgba` holds width × height × 4 bytes.
ElevationTile decodeTerrainRgbRgba(const uchar* rgba, int width, int height);
ElevationTile decodeTerrainRgbRgba(const QByteArray& rgba, int width, int height);

class TerrainRgbElevationSource : public TerrainElevationSource,
                                  public std::enable_shared_from_this<TerrainRgbElevationSource> {
  struct Token {};

public:
  static constexpr int kMemoryTiles = 512;
  // The heights the tile memory holds at most, like the base-map disk cache's budget: a
  // service's 4,096 × 4,096 tiles are 64 MiB each.
  static constexpr qint64 kMemoryBudgetBytes = qint64(256) << 20;
  static constexpr qint64 kMaxTileJsonBytes = 1024 * 1024;

  // Opening (the TileJSON and the sample tile) ends within this, however slowly the service
  // answers: each byte restarts a transfer's own time-out, so a trickle would never end it.
  static constexpr qint64 kOpenDeadlineMs = 60'000;

  struct Options {
    // Replaces the application-support folder (tests); an empty text means there is none.
    std::optional<QString> supportDir;
    // The clock of the opening deadline; nullptr: AppClock::current().
    AppClock* clock = nullptr;
    // Bytes of heights the tile memory holds at most.
    qint64 memoryBudgetBytes = kMemoryBudgetBytes;
  };

  // Opens the service of `source` (only its TileJSON address is used). Fails with
  // TerrainRgbException; a missing sample tile is no failure. Past kOpenDeadlineMs whatever is
  // still being received is aborted: no TileJSON yet fails the opening ("在线地形服务暂时不可用"),
  // no sample tile yet opens the source without one.
  static QFuture<std::shared_ptr<TerrainRgbElevationSource>> open(const OnlineTerrainSource& source,
                                                                  Options options);
  static QFuture<std::shared_ptr<TerrainRgbElevationSource>> open(
      const OnlineTerrainSource& source) {
    return open(source, Options());
  }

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
  // Bytes of the heights in the tile memory; never above the budget.
  qint64 memoryBytes() const { return _memoryBytes; }

  // The sample's zoom, column and row for a maximum zoom.
  static std::array<int, 3> sampleTileFor(int maxZoom);
  // Decoded image bytes, or none; also none past the base-map tiles' bounds (4 MiB encoded,
  // 4096 × 4096 pixels decoded).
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
  // A tile kept in memory: its heights as `float`, half what the decoded tile holds.
  struct MemoryTile {
    Float32Array heights;
    int width = 0;
    int height = 0;
    qint64 bytes() const { return qint64(heights.size()) * qint64(sizeof(float)); }
  };
  static MemoryTile _compact(const ElevationTile& tile);
  static ElevationTile _expanded(const MemoryTile& tile);
  QHash<QString, MemoryTile> _memory;
  qint64 _memoryBytes = 0;
  std::deque<QString> _order;  // keys of `_memory`, oldest first
  std::optional<ElevationStats> _stats;
  std::optional<Float64Array> _sample;
  int _sampleWidth = 0;
  int _sampleHeight = 0;
  bool _disposed = false;
};

}  // namespace terrakit
