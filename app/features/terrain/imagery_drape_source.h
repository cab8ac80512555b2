#pragma once
// Base-map imagery for the 3D terrain: one RGBA picture of any Mercator box, put together from
// the web-map tiles of a base map (online XYZ/TMS or an MBTiles file) at the zoom that matches
// the picture's size. Tiles come from a memory cache of 256 decoded images, the base map's own
// tile disk cache and HTTP, in that order; concurrent windows share one fetch per tile.
//
// Used on the UI thread; downloads, disk reads and decoding finish as futures and nothing waits
// for them. Failures are quiet: a missing tile leaves its part transparent and a window without
// any tile is none (the caller tries again later).
#include <QByteArray>
#include <QFuture>
#include <QHash>
#include <QImage>
#include <QObject>
#include <QString>

#include <array>
#include <deque>
#include <functional>
#include <optional>

#include "features/basemaps/base_map_source.h"

class QNetworkAccessManager;

namespace terrakit {

class TileDiskCache;

struct ImageryWindow {
  QByteArray rgba;  // width x height x 4, rows from the top, premultiplied alpha
  int width = 0;
  int height = 0;
};

class ImageryDrapeSource : public QObject {
  Q_OBJECT
public:
  static constexpr int kMemoryTiles = 256;
  static constexpr int kOpenTimeoutMs = 10'000;
  static constexpr int kResponseTimeoutMs = 15'000;

  // Reads an MBTiles tile (z, x, y counted from the top); runs on a worker.
  using TileReader = std::function<std::optional<QByteArray>(const QString&, int, int, int)>;

  // `supportDir` replaces the application-support folder of the disk cache (tests); `reader`
  // replaces the render library's MBTiles reader.
  explicit ImageryDrapeSource(BaseMapSource source, QObject* parent = nullptr,
                              std::optional<QString> supportDir = std::nullopt,
                              TileReader reader = {});
  ~ImageryDrapeSource() override;

  const BaseMapSource& source() const { return _source; }

  // The picture of [minX, minY, maxX, maxY] (unit-sphere Mercator) at width x height pixels;
  // none when disposed, for an empty box or size, or when no tile could be had.
  virtual QFuture<std::optional<ImageryWindow>> readWindow(const std::array<double, 4>& bounds,
                                                           int width, int height);
  // Drops every image and aborts the downloads; windows still in flight end as none.
  void dispose();
  bool isDisposed() const { return _disposed; }

  // The zoom whose tiles cover `width` pixels over the box's width, within 0 ... maxZoom.
  static int zoomFor(double spanX, int width, int maxZoom);

  // Tests and diagnostics.
  int memoryCount() const { return int(_memory.size()); }
  int inFlightCount() const { return int(_inFlight.size()); }

private:
  QFuture<QImage> _tile(int z, int x, int y);
  QFuture<QImage> _fetchTile(int z, int x, int y);
  QFuture<QImage> _fetchOnline(int z, int x, int y);
  QFuture<QImage> _decode(const QByteArray& bytes);
  void _evict();
  TileDiskCache& _diskCache();

  BaseMapSource _source;
  std::optional<QString> _supportDir;
  TileReader _reader;
  QNetworkAccessManager* _http = nullptr;
  std::unique_ptr<TileDiskCache> _disk;
  QHash<QString, QImage> _memory;
  std::deque<QString> _order;  // oldest first
  QHash<QString, QFuture<QImage>> _inFlight;
  bool _disposed = false;
};

}  // namespace terrakit
