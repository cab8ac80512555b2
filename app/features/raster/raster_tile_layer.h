#pragma once
// The tile machinery that the GeoTIFF and DEM layers share. For each view it picks the pyramid
// level matched to the zoom, lists the tiles that cover the (possibly rotated) view, asks for
// the missing ones nearest the view's centre first with at most 4 reads outstanding, and keeps
// up to 256 decoded tiles, first in, first out. It paints the layer's preview with the tiles
// that have arrived on top, so a view is never empty while reads are under way.
//
// The map canvas keeps one layer per stack key ("tiff_<id>", "elev_<id>") and lays it out on
// every paint; a tile entering the cache asks for another paint. Everything runs on the UI
// thread and nothing waits for a read.
#include <QFuture>
#include <QHash>
#include <QImage>
#include <QList>
#include <QObject>
#include <QSet>
#include <QSizeF>
#include <QString>

#include <array>
#include <deque>
#include <optional>
#include <vector>

#include "features/viewport/map_view_transform.h"

class QPainter;

namespace terrakit {

// A tile the layout wants.
struct RasterVisTile {
  int tx = 0;
  int ty = 0;
  bool operator==(const RasterVisTile&) const = default;
};

// A waiting read.
struct RasterTileJob {
  QString key;
  int level = 0;
  int tx = 0;
  int ty = 0;
  int generation = 0;
  double priority = 0;  // smaller is sooner
};

// What one frame of a tile layer draws: the preview stretched over the bounds, then every
// listed tile that has been decoded, each over its own span of source pixels.
struct RasterTilePainter {
  QImage preview;
  std::array<double, 4> bounds{};  // [minX, minY, maxX, maxY], Mercator
  int width = 0;                   // raster size in source pixels
  int height = 0;
  QList<RasterVisTile> tiles;
  int level = 0;
  QHash<QString, QImage> decoded;  // a shared copy of the cache
  int repaintCounter = 0;
  MapViewport view;  // focus, scale, bearing; the size is the paint size

  void paint(QPainter& painter, QSizeF size) const;
  // False only when nothing that shows has changed since `old`.
  bool shouldRepaint(const RasterTilePainter& old) const;
};

class RasterTileLayer : public QObject {
  Q_OBJECT
public:
  static constexpr int kMaxInFlight = 4;
  static constexpr int kMaxCachedTiles = 256;
  static constexpr int kMaxVisibleTiles = 128;
  // A raster larger than this without overviews is not read below this level: every such
  // tile would make the engine decimate a huge window.
  static constexpr int kUnservableSide = 8192;
  static constexpr int kDeepestUnbuiltLevel = 3;

  ~RasterTileLayer() override;

  // Lays the layer out for `view` (its size is the area drawn) over `bounds`: picks the level,
  // lists the wanted tiles, schedules the missing ones, and returns the frame's painter.
  RasterTilePainter layout(const std::array<double, 4>& bounds, const MapViewport& view);
  // Drops the queue, the wanted set and every decoded tile; reads in flight end unseen and
  // the layer draws nothing more. Idempotent.
  void dispose();

  static QString tileKey(int level, int tx, int ty);
  // The level for the view: source pixels per screen pixel r, floor(log2 r) (0 when r ≤ 1),
  // clamped to the raster's deepest level; none when the view or the bounds have no size.
  std::optional<int> levelFor(const std::array<double, 4>& bounds, double scale) const;
  // The tiles of `level` covering the view (turned by its bearing) clipped to the bounds, rows
  // from the top, at most 128.
  QList<RasterVisTile> _visibleTiles(const std::array<double, 4>& bounds, const MapViewport& view,
                                     int level) const;

  // State, for the canvas and tests.
  bool isDisposed() const { return _disposed; }
  const std::optional<QString>& signature() const { return _signature; }
  int generation() const { return _generation; }
  int inFlightCount() const { return _inFlightCount; }
  int repaintCounter() const { return _repaintCounter; }
  const std::vector<RasterTileJob>& queue() const { return _queue; }
  const QList<QString>& visibleKeys() const { return _visibleKeys; }
  // Keys of the decoded tiles, oldest first.
  const std::deque<QString>& cachedKeys() const { return _order; }
  bool isCached(const QString& key) const { return _decoded.contains(key); }

signals:
  // A tile entered the cache (or the preview changed): lay out and paint again.
  void repaintNeeded();

protected:
  struct Pyramid {
    int width = 0;
    int height = 0;
    int overviewCount = 0;
  };
  explicit RasterTileLayer(QObject* parent = nullptr);

  virtual Pyramid _pyramid() const = 0;
  // The image under the tiles; may be null.
  virtual QImage _preview() const = 0;
  // Reads one tile and makes its image; a null image (or a failed future) is no tile.
  virtual QFuture<QImage> _readImage(const RasterTileJob& job) = 0;

  // Forgets what is wanted and drops every decoded tile, so the next layout asks for all
  // visible tiles again (a change of style).
  void _resetTiles();
  // A state change: the repaint counter goes up and the canvas is asked to paint again.
  void _markRepaint();

  void _schedule(const QString& key, int level, int tx, int ty, int generation, double priority);
  void _pumpQueue();
  void _fetch(const RasterTileJob& job);
  void _evict();

private:
  void _finishFetch(const QString& key);

  bool _disposed = false;
  bool _holdPump = false;  // the layout is queueing its tiles
  QHash<QString, QImage> _decoded;
  std::deque<QString> _order;  // insertion order of _decoded's keys
  QSet<QString> _inFlight;
  QList<QString> _visibleKeys;
  std::vector<RasterTileJob> _queue;
  int _repaintCounter = 0;
  int _generation = 0;
  int _inFlightCount = 0;
  std::optional<QString> _signature;
};

}  // namespace terrakit
