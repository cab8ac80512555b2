#pragma once
// Contour lines of the open online terrain service over the 2D map: for the view it picks a
// level of the terrain pyramid and the tiles covering the view (within the tile budget, nearest
// the centre first when they are too many), reads each tile's heights, has its segments built
// on a worker, keeps up to 192 tiles of paths and paints them in one thin colour. The tiles of
// the previous view stay on screen until every tile of the new view is ready.
//
// The service numbers its tiles on the whole Web-Mercator square, so the pyramid spans the
// square; the TileJSON bounds only limit which tiles are read and where lines are drawn.
// Runs on the UI thread; at most four tiles are read or computed at a time.
#include <QColor>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPainterPath>
#include <QSet>
#include <QSizeF>
#include <QString>
#include <QStringList>

#include <array>
#include <memory>
#include <optional>

#include "features/terrain/online_terrain_contours.h"
#include "features/viewport/map_view_transform.h"

class QPainter;

namespace terrakit {

class TerrainElevationSource;

// One tile's contours as a path in tile units: a Mercator point (x, y) lies at
// ((x − left) × k, (top − y) × k), k = 256 / width of the box.
struct TileContours {
  QPainterPath path;
  double left = 0, right = 0, top = 0, bottom = 0;
  double k = 1;
  static TileContours fromSegments(const QList<ContourSegment>& segments,
                                   const std::array<double, 4>& box);  // minX, minY, maxX, maxY
};

struct ContourTile {
  int column = 0;
  int row = 0;
  bool operator==(const ContourTile&) const = default;
};

struct ContourTileRange {
  int firstColumn = 0, lastColumn = 0, firstRow = 0, lastRow = 0;
  double centerColumn = 0, centerRow = 0;  // fractional
  int count() const { return (lastColumn - firstColumn + 1) * (lastRow - firstRow + 1); }
};

class OnlineTerrainContourLayer : public QObject {
  Q_OBJECT
public:
  static constexpr int kCacheTiles = 192;
  static constexpr int kMaxLoads = 4;
  static constexpr QRgb kColor = 0xFF344054;
  static constexpr double kOpacity = 0.55;
  static constexpr double kWidthPx = 0.8;

  explicit OnlineTerrainContourLayer(QObject* parent = nullptr);

  // A build with the open source, the TileJSON bounds (unit-sphere Mercator) and the view.
  // A different source object starts over.
  void build(std::shared_ptr<TerrainElevationSource> source, const std::array<double, 4>& bounds,
             const MapViewport& view);
  // Paints the tiles of the last build.
  void paint(QPainter& p, QSizeF size) const;

  // ---- The pyramid on the Web-Mercator square -----------------------------------------------
  // The level whose samples best match the screen's pixels at scale `s`.
  static int _levelForView(int maxZoom, double s);
  // The tiles of `level` that cover the view clipped to `bounds`; none when they do not meet.
  static std::optional<ContourTileRange> _visibleTileRange(int maxZoom, int level,
                                                           const std::array<double, 4>& bounds,
                                                           const MapViewport& view);
  static int _visibleTileCount(int maxZoom, int level, const std::array<double, 4>& bounds,
                               const MapViewport& view);
  // All tiles row by row when they fit `limit`, else rings around the centre.
  static QList<ContourTile> _visibleTiles(const ContourTileRange& range, int limit);
  static std::array<double, 4> _tileBox(int maxZoom, int level, int column, int row);

  // ---- For tests and diagnostics -------------------------------------------------------------
  const std::optional<QString>& signature() const { return _signature; }
  int generation() const { return _generation; }
  QStringList cacheKeys() const { return _order; }
  const QSet<QString>& loading() const { return _loading; }
  const QList<QString>& wanted() const { return _wantedOrder; }
  const QList<QString>& fallback() const { return _fallback; }
  // The tiles painted now, in order.
  const QList<const TileContours*>& paintList() const { return _paint; }

signals:
  // A tile of the view arrived: build and paint again.
  void repaintNeeded();

private:
  static QString _key(int level, int column, int row);
  void _loadTile(const QString& key, int level, int column, int row, int z, int generation);
  void _evictOne();
  void _reset();

  std::shared_ptr<TerrainElevationSource> _source;
  std::array<double, 4> _bounds{};
  MapViewport _view;
  QHash<QString, TileContours> _cache;
  QStringList _order;  // cache keys, oldest first
  QSet<QString> _loading;
  QSet<QString> _wanted;
  QList<QString> _wantedOrder;
  QList<QString> _fallback;
  std::optional<QString> _signature;
  int _generation = 0;
  QList<const TileContours*> _paint;
};

}  // namespace terrakit
