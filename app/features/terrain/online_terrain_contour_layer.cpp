/*
 * Draws elevation contours over a 2D map, tile by tile. `build` picks a level and the visible
 * tiles for a view, starts the missing loads and fills `_paint`; `paint` then only draws that list
 * with the view `build` stored. A load reads heights, has the segments built in the background and
 * caches them as a path, then asks for a repaint if the tile still matters. Levels count up from
 * the finest: level 0 is zoom maxZoom, and each step halves the resolution. `_generation` ties
 * running loads to the current source, so results for an earlier one are dropped.
 */
#include "features/terrain/online_terrain_contour_layer.h"

#include <QPainter>

#include <algorithm>
#include <cmath>

#include "core/async/when_finished.h"
#include "features/terrain/online_terrain_extent.h"
#include "features/terrain/terrain_elevation_source.h"

namespace terrakit {

namespace {

constexpr double kSquareMin = kWebMercatorSquare[0];
constexpr double kSquareSpan = kWebMercatorSquare[2] - kWebMercatorSquare[0];

// Samples along one side of the whole Mercator square at the finest level. Tile numbers at all
// levels are worked out from this grid.
double samplesAcross(int maxZoom) { return 256.0 * std::ldexp(1.0, maxZoom); }

}  // namespace

// Stores the lines in tile units, 256 across with y down from the top left corner, so a path can
// be reused at any view scale. In a tile 1000 map units wide k is 0.256, and a point 500 units
// from the left edge lands at 128. An empty box gets k = 1 to avoid dividing by zero.
TileContours TileContours::fromSegments(const QList<ContourSegment>& segments,
                                        const std::array<double, 4>& box) {
  TileContours t;
  t.left = box[0];
  t.right = box[2];
  t.top = box[3];
  t.bottom = box[1];
  const double width = std::abs(t.right - t.left);
  t.k = width > 0 ? 256.0 / width : 1.0;
  for (const ContourSegment& s : segments) {
    t.path.moveTo((s.a.x() - t.left) * t.k, (t.top - s.a.y()) * t.k);
    t.path.lineTo((s.b.x() - t.left) * t.k, (t.top - s.b.y()) * t.k);
  }
  return t;
}

OnlineTerrainContourLayer::OnlineTerrainContourLayer(QObject* parent) : QObject(parent) {}

QString OnlineTerrainContourLayer::_key(int level, int column, int row) {
  return QString::number(level) + u'/' + QString::number(column) + u'/' + QString::number(row);
}

// `ratio` is the number of finest samples per screen pixel. Rounding its logarithm down keeps at
// least one sample per pixel: a ratio of 5 gives level 2, which leaves 1.25. Views closer than one
// sample per pixel stay at level 0.
int OnlineTerrainContourLayer::_levelForView(int maxZoom, double s) {
  if (s <= 0) return maxZoom;
  const double ratio = samplesAcross(maxZoom) / kSquareSpan / s;
  if (ratio <= 1) return 0;
  return std::clamp(int(std::floor(std::log2(ratio))), 0, maxZoom);
}

std::optional<ContourTileRange> OnlineTerrainContourLayer::_visibleTileRange(
    int maxZoom, int level, const std::array<double, 4>& bounds, const MapViewport& view) {
  const double s = view.scale;
  if (s <= 0) return std::nullopt;
  const double w = view.size.width(), h = view.size.height();
  const double c = std::abs(std::cos(view.bearing)), sn = std::abs(std::sin(view.bearing));
  // Half sizes of the upright box around the turned view. At a bearing of 90 degrees an 800 x 400
  // view at scale 1 reaches 200 sideways and 400 up and down.
  const double hx = (w / 2) / s * c + (h / 2) / s * sn;
  const double hy = (w / 2) / s * sn + (h / 2) / s * c;
  const double left = std::max(view.focus.x() - hx, bounds[0]);
  const double right = std::min(view.focus.x() + hx, bounds[2]);
  const double top = std::min(view.focus.y() + hy, bounds[3]);
  const double bottom = std::max(view.focus.y() - hy, bounds[1]);
  if (left >= right || top <= bottom) return std::nullopt;
  const double n = samplesAcross(maxZoom);
  const double squareMax = kWebMercatorSquare[3];
  const qint64 px0 = qint64(std::floor((left - kSquareMin) / kSquareSpan * n));
  const qint64 px1 = qint64(std::ceil((right - kSquareMin) / kSquareSpan * n));
  const qint64 py0 = qint64(std::floor((squareMax - top) / kSquareSpan * n));
  const qint64 py1 = qint64(std::ceil((squareMax - bottom) / kSquareSpan * n));
  // A tile covers 256 · 2^level finest samples. With maxZoom 10 and level 2 that is 1024 of 262144
  // samples, so the last index is 255.
  const qint64 t = qint64(256) << level;
  const qint64 last = (qint64(n) - 1) / t;
  ContourTileRange r;
  r.firstColumn = int(std::clamp(px0 / t, qint64(0), last));
  // px1 and py1 lie one past the last sample; without the -1, a view ending exactly on a tile edge
  // would take in the next tile.
  r.lastColumn = int(std::clamp((px1 - 1) / t, qint64(0), last));
  r.firstRow = int(std::clamp(py0 / t, qint64(0), last));
  r.lastRow = int(std::clamp((py1 - 1) / t, qint64(0), last));
  // The centre stays fractional, so tiles around it can be ranked by true distance.
  r.centerColumn = double(px0 + px1) / 2 / double(t);
  r.centerRow = double(py0 + py1) / 2 / double(t);
  return r;
}

int OnlineTerrainContourLayer::_visibleTileCount(int maxZoom, int level,
                                                 const std::array<double, 4>& bounds,
                                                 const MapViewport& view) {
  const auto range = _visibleTileRange(maxZoom, level, bounds, view);
  return range ? range->count() : 0;
}

// Returns the whole range row by row when it fits the limit. Otherwise it grows square rings
// around the centre tile and stops at the limit, so what is dropped lies towards the edges. With
// the centre at (5.2, 5.5) and a limit of 5 the order is (5,5), (4,5), (5,4), (5,6), (4,4).
// `build` requests loads in this order.
QList<ContourTile> OnlineTerrainContourLayer::_visibleTiles(const ContourTileRange& range,
                                                            int limit) {
  QList<ContourTile> tiles;
  if (range.count() <= limit) {
    for (int y = range.firstRow; y <= range.lastRow; ++y)
      for (int x = range.firstColumn; x <= range.lastColumn; ++x) tiles.append({x, y});
    return tiles;
  }
  const int cx =
      std::clamp(int(std::floor(range.centerColumn)), range.firstColumn, range.lastColumn);
  const int cy = std::clamp(int(std::floor(range.centerRow)), range.firstRow, range.lastRow);
  // Ring number that reaches the farthest side of the range; rings beyond it would hold no tile.
  const int reach = std::max(
      {cx - range.firstColumn, range.lastColumn - cx, cy - range.firstRow, range.lastRow - cy});
  for (int j = 0; j <= reach && tiles.size() < limit; ++j) {
    QList<ContourTile> ring;
    for (int y = cy - j; y <= cy + j; ++y) {
      for (int x = cx - j; x <= cx + j; ++x) {
        if (std::max(std::abs(x - cx), std::abs(y - cy)) != j) continue;
        if (x < range.firstColumn || x > range.lastColumn || y < range.firstRow ||
            y > range.lastRow) {
          continue;
        }
        ring.append({x, y});
      }
    }
    // Row by row already; a stable sort keeps that order among equal distances.
    std::stable_sort(ring.begin(), ring.end(), [&](const ContourTile& a, const ContourTile& b) {
      const auto d = [&](const ContourTile& t) {
        const double dx = t.column + 0.5 - range.centerColumn;
        const double dy = t.row + 0.5 - range.centerRow;
        return dx * dx + dy * dy;
      };
      return d(a) < d(b);
    });
    for (const ContourTile& t : ring) {
      if (tiles.size() >= limit) break;
      tiles.append(t);
    }
  }
  return tiles;
}

// The box as minX, minY, maxX, maxY. Rows count down from the north, so the lower edge comes from
// py1. At level maxZoom, tile 0/0 is the whole square.
std::array<double, 4> OnlineTerrainContourLayer::_tileBox(int maxZoom, int level, int column,
                                                          int row) {
  const double n = samplesAcross(maxZoom);
  const double t = 256.0 * std::ldexp(1.0, level);
  const double px0 = std::clamp(column * t, 0.0, n), px1 = std::clamp(column * t + t, 0.0, n);
  const double py0 = std::clamp(row * t, 0.0, n), py1 = std::clamp(row * t + t, 0.0, n);
  const double squareMax = kWebMercatorSquare[3];
  return {kSquareMin + px0 / n * kSquareSpan, squareMax - py1 / n * kSquareSpan,
          kSquareMin + px1 / n * kSquareSpan, squareMax - py0 / n * kSquareSpan};
}

// `_paint` points into `_cache`, so both are emptied together. Raising the generation makes loads
// still running discard their results and leave the new `_loading` set alone.
void OnlineTerrainContourLayer::_reset() {
  _cache.clear();
  _order.clear();
  _loading.clear();
  _wanted.clear();
  _wantedOrder.clear();
  _fallback.clear();
  _signature.reset();
  _paint.clear();
  ++_generation;
}

void OnlineTerrainContourLayer::build(std::shared_ptr<TerrainElevationSource> source,
                                      const std::array<double, 4>& bounds,
                                      const MapViewport& view) {
  if (source != _source) {
    _reset();
    _source = std::move(source);
  }
  _bounds = bounds;
  _view = view;
  _paint.clear();
  if (!_source || view.scale <= 0 || view.size.isEmpty()) return;
  const int maxZoom = _source->maxLevel();
  const int viewLevel = _levelForView(maxZoom, view.scale);
  const int z0 = std::clamp(maxZoom - viewLevel, 0, maxZoom);
  // No contours below zoom 8, or below maxZoom for sources that end earlier: with maxZoom 14 a
  // view at level 7 is zoom 7 and draws nothing. Cached tiles are kept for the way back, and the
  // special signature makes the next drawable view count as a change.
  if (z0 < std::min(maxZoom, 8)) {
    _wanted.clear();
    _wantedOrder.clear();
    _fallback.clear();
    _signature = QStringLiteral("disabled:") + QString::number(z0);
    return;
  }
  const int level = coarsenOnlineContourLevel(
      viewLevel, maxZoom, [&](int l) { return _visibleTileCount(maxZoom, l, bounds, view); });
  // Recomputed from the level finally chosen, which need not be the view's, so the tile budget and
  // the contour detail fit the tiles really loaded.
  const int z = std::clamp(maxZoom - level, 0, maxZoom);
  const auto range = _visibleTileRange(maxZoom, level, bounds, view);
  const QList<ContourTile> tiles =
      range ? _visibleTiles(*range, onlineContourTileBudget(z)) : QList<ContourTile>();

  QStringList parts;
  for (const ContourTile& t : tiles)
    parts << QString::number(t.column) + u':' + QString::number(t.row);
  const QString signature = QString::number(level) + u'|' + parts.join(u',');
  if (signature != _signature) {
    _signature = signature;
    _fallback.clear();
    for (const QString& key : std::as_const(_wantedOrder))
      if (_cache.contains(key)) _fallback << key;
  }
  _wanted.clear();
  _wantedOrder.clear();
  for (const ContourTile& t : tiles) {
    const QString key = _key(level, t.column, t.row);
    _wanted.insert(key);
    _wantedOrder << key;
  }

  // Loads left over from earlier views take slots too. Tiles that get no slot now are requested by
  // a later build.
  int allowed = std::max(0, kMaxLoads - int(_loading.size()));
  bool allCached = true;
  for (const ContourTile& t : tiles) {
    const QString key = _key(level, t.column, t.row);
    if (_cache.contains(key)) continue;
    allCached = false;
    if (allowed > 0) {
      _loadTile(key, level, t.column, t.row, z, _generation);
      --allowed;
    }
  }
  if (allCached) {
    _fallback.clear();
  } else {
    for (const QString& key : std::as_const(_fallback)) {
      if (!_wanted.contains(key) && _cache.contains(key)) _paint << &_cache[key];
    }
  }
  for (const QString& key : std::as_const(_wantedOrder)) {
    if (_cache.contains(key)) _paint << &_cache[key];
  }
}

// Two asynchronous steps, reading and contouring, with the key in `_loading` throughout so that a
// tile is not requested twice. A failure only removes the key; nothing is cached, and a later
// build may try again.
void OnlineTerrainContourLayer::_loadTile(const QString& key, int level, int column, int row, int z,
                                          int generation) {
  if (_loading.contains(key) || _cache.contains(key)) return;
  _loading.insert(key);
  const auto source = _source;
  QFuture<std::optional<ElevationTile>> reading;
  try {
    reading = source->readTile(level, column, row);
  } catch (...) {
    _loading.remove(key);
    return;
  }
  whenFinished(
      reading, this,
      [this, key, level, column, row, z, generation,
       source](const QFuture<std::optional<ElevationTile>>& f) {
        const auto finish = [this, key] { _loading.remove(key); };
        const std::optional<ElevationTile> tile = resultOf(f).value_or(std::nullopt);
        // Fewer than two samples on a side would make the cell size divide by zero. A load from
        // before a reset must not remove the key, as the new source may be loading the same tile.
        if (!tile || tile->width < 2 || tile->height < 2 || generation != _generation) {
          if (generation == _generation) finish();
          return;
        }
        const auto stats = source->stats();
        // The interval comes from the source's overall range, not from this tile's heights, so
        // lines can continue across tile edges. Without statistics it is 100.
        const double interval = stats ? chooseContourInterval(stats->min, stats->max) : 100.0;
        const auto box = _tileBox(source->maxLevel(), level, column, row);
        ContourBuildRequest request;
        request.heights = tile->heights;
        request.width = tile->width;
        request.height = tile->height;
        request.interval = interval;
        request.originX = box[0];
        request.originY = box[3];
        // Samples sit on the tile's edges, so 257 samples make 256 cells. The cell height is
        // negative because rows run south while y grows north.
        request.cellWidth = (box[2] - box[0]) / (tile->width - 1);
        request.cellHeight = (box[1] - box[3]) / (tile->height - 1);
        request.step = z > 9 ? 1 : 2;
        // Limits the work and path size per tile: 5000 segments from zoom 13, 3000 at 11 and 12,
        // 1500 below.
        request.maxSegments = z > 12 ? 5000 : z >= 11 ? 3000 : 1500;
        whenFinished(buildContourSegmentsInBackground(std::move(request)), this,
                     [this, key, box, generation](const QFuture<QList<ContourSegment>>& built) {
                       if (generation != _generation) return;  // the reset emptied the loading set
                       _loading.remove(key);
                       const auto segments = resultOf(built);
                       if (!segments) return;
                       if (_cache.size() >= kCacheTiles) _evictOne();
                       _cache.insert(key, TileContours::fromSegments(*segments, box));
                       _order << key;
                       // A tile the view has since left is cached quietly, without a repaint.
                       if (_wanted.contains(key) || _fallback.contains(key)) emit repaintNeeded();
                     });
      });
}

void OnlineTerrainContourLayer::_evictOne() {
  if (_order.isEmpty()) return;
  qsizetype at = 0;
  for (qsizetype i = 0; i < _order.size(); ++i) {
    if (!_wanted.contains(_order[i]) && !_fallback.contains(_order[i])) {
      at = i;
      break;
    }
  }
  const QString key = _order.takeAt(at);
  _paint.removeAll(&_cache[key]);
  _cache.remove(key);
}

void OnlineTerrainContourLayer::paint(QPainter& p, QSizeF size) const {
  const double s = _view.scale;
  if (_paint.isEmpty() || s <= 0 || size.isEmpty()) return;
  QColor color = QColor::fromRgba(kColor);
  color.setAlphaF(kOpacity);
  // Lines are drawn only inside the service's bounds.
  p.save();
  p.translate(size.width() / 2, size.height() / 2);
  p.rotate(_view.bearing * 180 / M_PI);
  // Set after the rotation, so the clip turns with the map. Map y grows upwards and screen y
  // downwards, hence the minus signs.
  p.setClipRect(
      QRectF(QPointF(s * (_bounds[0] - _view.focus.x()), -s * (_bounds[3] - _view.focus.y())),
             QPointF(s * (_bounds[2] - _view.focus.x()), -s * (_bounds[1] - _view.focus.y()))));
  p.setBrush(Qt::NoBrush);
  for (const TileContours* t : _paint) {
    if (!(t->k > 0) || !std::isfinite(t->k)) continue;
    p.save();
    // Brings tile units to pixels: with k = 0.256 and a view scale of 0.512 the path is drawn at
    // twice its size. The shift that follows is therefore given in tile units.
    p.scale(s / t->k, s / t->k);
    p.translate((t->left - _view.focus.x()) * t->k, -(t->top - _view.focus.y()) * t->k);
    QPen pen(color);
    // The painter's scale also stretches the pen, so the width is divided by it first; lines come
    // out kWidthPx wide at every zoom and tile level.
    pen.setWidthF(t->k * kWidthPx / s);
    p.setPen(pen);
    p.drawPath(t->path);
    p.restore();
  }
  p.restore();
}

}  // namespace terrakit
