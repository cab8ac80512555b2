#pragma once
// The raster tiles of one or more base-map sources for a view: picks the tile level from the
// scale, works out the tiles that cover the (possibly rotated) view, fetches the missing ones
// from an MBTiles file, the tile disk cache or the network, keeps up to 800 decoded tiles and
// paints them with QPainter.
//
// The map canvas keeps one layer per stack key: "basemap" for the visible base maps (drawn
// over an opaque backdrop) and "tile_<source id>" for each visible MBTiles entry of the layer
// list (transparent where it has no tile). A layer lives while its key stays in the stack, so
// its images survive pans and zooms.
//
// The layer lives on the UI thread; nothing it does blocks it. Downloads and disk reads are
// asynchronous; MBTiles reads and every decoding run on a small pool of worker threads. A tile
// that cannot be read, downloaded or decoded is simply not drawn. A failed tile is not asked
// for again within the back-off, or until the level or the sources change; requests time out,
// at most a few run per host at once, and only http and https URLs are fetched.
//
// Tiles come from sources that may be hostile: an encoded tile (an MBTiles blob, a cached file
// or a download, whose body is cut off there) is at most 4 MiB, and a decoded one at most
// 4096 × 4096 pixels. A tile past a bound is skipped and counted, and not asked for again until
// its source changes.
#include <QHash>
#include <QImage>
#include <QList>
#include <QObject>
#include <QPointF>
#include <QSet>
#include <QSizeF>
#include <QString>

#include <deque>
#include <functional>
#include <memory>
#include <optional>

#include "features/basemaps/tile_disk_cache.h"
#include "features/viewport/map_view_transform.h"

class QNetworkAccessManager;
class QNetworkReply;
class QPainter;

namespace terrakit {

struct BaseMapSource;
class AppClock;

class SatelliteLayer : public QObject {
  Q_OBJECT
public:
  static constexpr int kMaxImages = 800;
  static constexpr qint64 kRetryBackoffMs = 30'000;
  static constexpr int kTransferTimeoutMs = 20'000;
  static constexpr int kMaxRequestsPerHost = 6;
  static constexpr quint32 kBackdrop = 0xFF0B1A2B;
  static constexpr qint64 kMaxTileBytes = TileDiskCache::kMaxTileBytes;
  static constexpr int kMaxTileSide = 4096;
  // A download that takes longer ends as a failure (backed off); 0 waits as long as it takes
  // (tests whose verdict must not depend on how fast the machine is).
  int transferTimeoutMs = kTransferTimeoutMs;

  // Reads the encoded tile (z, x, y counted from the top) of an MBTiles file; runs on a worker.
  using TileReader = std::function<std::optional<QByteArray>(const QString&, int, int, int)>;

  struct Tile {
    int x = 0;
    int y = 0;  // counted from the top
    double side = 0;
    bool operator==(const Tile&) const = default;
  };

  // `backdrop`: paint the opaque backdrop under the tiles (the "basemap" instance only).
  // `supportDir` replaces the platform's application-support folder for the disk caches.
  explicit SatelliteLayer(bool backdrop, QObject* parent = nullptr,
                          std::optional<QString> supportDir = std::nullopt);
  ~SatelliteLayer() override;

  // A rebuild for new inputs: records the view and starts fetching the visible tiles that are
  // not held yet. Sources are drawn in list order, a later one over an earlier one.
  void build(const QList<std::shared_ptr<BaseMapSource>>& sources, const MapViewport& view);
  // Paints the last build's tiles (the tile painter) at the paint size `size`, about its centre.
  void paint(QPainter& painter, QSizeF size) const;
  // Releases every image and cancels open requests; the layer then draws and fetches nothing.
  void dispose();

  // The view's tile level: log2(scale·2π/256) rounded, clamped to 0..18.
  static int viewLevel(double scale);
  // The tiles covering the rotated view's bounding box at `level`, row by row from the top.
  static QList<Tile> _visibleTiles(const MapViewport& view, int level);

  // Tests and diagnostics.
  int imageCount() const { return int(_images.size()); }
  bool holds(const QString& key) const { return _images.contains(key); }
  const std::deque<QString>& storeOrder() const { return _order; }
  int fetchingCount() const { return int(_fetching.size()); }
  // Tiles skipped because they were past a bound (bytes or pixels), since the layer was made.
  int skippedCount() const { return _skipped; }
  bool skipped(const QString& key) const { return _refused.contains(key); }
  // Body bytes of downloads still running, taken off the network as they arrive.
  qint64 _bodyBytesHeld() const { return _bodyBytes; }
  // Replaces the MBTiles reader (tests).
  void setTileReaderForTesting(TileReader reader) { _tileReader = std::move(reader); }
  // The tile's image as the layer decodes it (on any thread): null when the bytes are no image;
  // `oversized` when they, or the image they declare, are past a bound.
  struct Decoded {
    QImage image;
    bool oversized = false;
  };
  static Decoded decodeTile(const QByteArray& bytes);
  // The key of a tile: "<source id>/<z>/<x>/<y>".
  static QString tileKey(const BaseMapSource& source, int z, int x, int y);
  // Stores an image as a fetch would (making room first).
  void storeForTesting(const QString& key, const QImage& image);

signals:
  // A fetched tile was stored: paint again.
  void tileStored();

private:
  struct Request {
    QString key;
    QString host;
    QString url;
    std::shared_ptr<TileDiskCache> disk;
    int z, x, y;
  };
  struct SourceTiles {
    std::shared_ptr<BaseMapSource> source;
    int level = 0;
    QList<Tile> tiles;
  };

  void _fetch(const QString& key, const std::shared_ptr<BaseMapSource>& source, int z, int x,
              int y);
  void _fetchOnline(const QString& key, const std::shared_ptr<BaseMapSource>& source, int z, int x,
                    int y);
  void _startRequests();
  void _onReply(QNetworkReply* reply, const Request& request, bool tooLarge, QByteArray body);
  void _accept(const QString& key, const QImage& image);
  void _fail(const QString& key);
  void _skip(const QString& key);
  void _evict();
  std::shared_ptr<TileDiskCache> _diskFor(const BaseMapSource& source);

  bool _backdrop;
  std::optional<QString> _supportDir;
  bool _disposed = false;
  QNetworkAccessManager* _http = nullptr;

  QHash<QString, QImage> _images;
  std::deque<QString> _order;  // storing order of _images' keys
  QSet<QString> _fetching;
  QHash<QString, qint64> _failedAt;  // key → time of the failure
  QSet<QString> _refused;            // keys past a bound
  int _skipped = 0;
  qint64 _bodyBytes = 0;
  TileReader _tileReader;
  QHash<QString, std::shared_ptr<TileDiskCache>> _disk;  // by URL template
  QHash<QString, QString> _sourceContent;                // source id → what its tiles come from
  std::deque<Request> _queued;
  QHash<QString, int> _running;  // open requests per host

  QList<SourceTiles> _built;
  MapViewport _view{QPointF(0, 0), 0, 0, QSizeF(0, 0)};
  int _lastLevel = -1;
};

}  // namespace terrakit
