/*
 * Shows a large raster as a preview with sharper tiles drawn over it as they are read. Each layout
 * picks a level, lists the tiles in view, queues the missing ones and returns a painter holding a
 * snapshot of the cache; a finished read stores its tile and emits repaintNeeded, which is the cue
 * for the next layout. A signature of the level and tile list decides when the generation
 * advances, and queued jobs from an older generation are not started. The queue, cache and
 * counters have no lock, so they must stay on one thread.
 */
#include "features/raster/raster_tile_layer.h"

#include <QPainter>
#include <QTransform>

#include <algorithm>
#include <cmath>

#include "core/async/when_finished.h"
#include "features/raster/raster_pyramid.h"

namespace terrakit {

namespace {

// Source pixels of a width × height raster over `bounds` → screen points of the view.
std::optional<QTransform> pixelToScreen(const std::array<double, 4>& bounds, int width, int height,
                                        const MapViewport& view) {
  // Three corners fix the transform because the mapping is affine, and going through toScreen
  // carries the view's turn into it. Pixel (0, 0) lands on (x0, y1), the top left, since Mercator
  // y grows upwards while pixel rows grow downwards.
  const auto [x0, y0, x1, y1] = bounds;
  if (!(x1 > x0) || !(y1 > y0) || width <= 0 || height <= 0) return std::nullopt;
  const QPointF tl = view.toScreen({x0, y1});
  const QPointF tr = view.toScreen({x1, y1});
  const QPointF bl = view.toScreen({x0, y0});
  return QTransform((tr.x() - tl.x()) / width, (tr.y() - tl.y()) / width,
                    (bl.x() - tl.x()) / height, (bl.y() - tl.y()) / height, tl.x(), tl.y());
}

}  // namespace

// ---- Painter --------------------------------------------------------------------------------

void RasterTilePainter::paint(QPainter& painter, QSizeF size) const {
  // The stored view may have another size than the area being painted, and the size given here
  // wins.
  MapViewport v = view;
  v.size = size;
  const std::optional<QTransform> toScreen = pixelToScreen(bounds, width, height, v);
  if (!toScreen) return;
  painter.save();
  painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
  // Combines with the transform already on the painter instead of replacing it, so an offset set
  // by the caller survives. From here on all rectangles are in source pixels.
  painter.setTransform(*toScreen, true);
  if (!preview.isNull()) painter.drawImage(QRectF(0, 0, width, height), preview);
  if (!tiles.isEmpty()) {
    // Each level doubles the source span of a tile, so level 3 covers eight times the base edge.
    const qint64 edge = qint64(kRasterTileSize) << level;
    for (const RasterVisTile& t : tiles) {
      const auto it = decoded.constFind(RasterTileLayer::tileKey(level, t.tx, t.ty));
      // A tile that has not arrived is skipped, which leaves the preview visible in its place.
      if (it == decoded.constEnd() || it->isNull()) continue;
      const qint64 px = t.tx * edge;
      const qint64 py = t.ty * edge;
      // Tiles in the last column and row cover only what is left of the raster: with an edge of
      // 512 and a width of 1000, column 1 spans 488 pixels. Drawing it over a full edge would
      // stretch it past the bounds.
      const qint64 w = std::min<qint64>(width - px, edge);
      const qint64 h = std::min<qint64>(height - py, edge);
      if (w <= 0 || h <= 0) continue;
      painter.drawImage(QRectF(double(px), double(py), double(w), double(h)), *it);
    }
  }
  painter.restore();
}

// The decoded images are not compared, because repaintCounter goes up whenever one enters the
// cache. cacheKey tells whether the preview is the same image data without looking at its pixels.
bool RasterTilePainter::shouldRepaint(const RasterTilePainter& old) const {
  return !(view.focus == old.view.focus && view.scale == old.view.scale &&
           view.bearing == old.view.bearing && level == old.level &&
           repaintCounter == old.repaintCounter && tiles.size() == old.tiles.size() &&
           preview.cacheKey() == old.preview.cacheKey());
}

// ---- Layer ----------------------------------------------------------------------------------

RasterTileLayer::RasterTileLayer(QObject* parent) : QObject(parent) {}

RasterTileLayer::~RasterTileLayer() { dispose(); }

// The level is part of the key, so tiles of several levels can share one cache.
QString RasterTileLayer::tileKey(int level, int tx, int ty) {
  return QStringLiteral("%1/%2/%3").arg(level).arg(tx).arg(ty);
}

std::optional<int> RasterTileLayer::levelFor(const std::array<double, 4>& bounds,
                                             double scale) const {
  const Pyramid p = _pyramid();
  const double spanX = bounds[2] - bounds[0];
  if (!(scale > 0) || !(spanX > 0) || p.width <= 0 || p.height <= 0) return std::nullopt;
  // A raster 10000 pixels wide over a span of 1 at scale 1000 gives r = 10, log2 r ≈ 3.32 and so
  // level 3, before the clamp to the deepest level.
  const double r = double(p.width) / spanX / scale;
  int level = 0;
  // The cap of 1000 keeps the conversion to int defined even when r overflows to infinity.
  if (r > 1) level = int(std::min(std::floor(std::log2(r)), 1000.0));
  return std::clamp(level, 0, rasterMaxLevel(p.width, p.height));
}

QList<RasterVisTile> RasterTileLayer::_visibleTiles(const std::array<double, 4>& bounds,
                                                    const MapViewport& view, int level) const {
  const Pyramid p = _pyramid();
  const auto [minX, minY, maxX, maxY] = bounds;
  QList<RasterVisTile> out;
  if (!(view.scale > 0) || !(maxX > minX) || !(maxY > minY) || p.width <= 0 || p.height <= 0)
    return out;
  // Half extents of the upright box around the turned view. At scale 1 an 800 × 600 view turned by
  // 90° has hx = 300 and hy = 400; between right angles the box is larger than the view, so some
  // listed tiles may lie outside its corners.
  const double c = std::fabs(std::cos(view.bearing));
  const double s = std::fabs(std::sin(view.bearing));
  const double halfW = view.size.width() / 2 / view.scale;
  const double halfH = view.size.height() / 2 / view.scale;
  const double hx = halfW * c + halfH * s;
  const double hy = halfW * s + halfH * c;
  const double xFrom = std::max(view.focus.x() - hx, minX);
  const double xTo = std::min(view.focus.x() + hx, maxX);
  const double yFrom = std::max(view.focus.y() - hy, minY);
  const double yTo = std::min(view.focus.y() + hy, maxY);
  if (!(xFrom < xTo) || !(yFrom < yTo)) return out;

  // Floor at the start and ceil at the end keep partly covered pixels, which makes px1 and py1
  // exclusive ends. Rows are measured down from maxY, so the upper limit yTo yields the first row.
  const auto px0 = qint64(std::floor((xFrom - minX) / (maxX - minX) * p.width));
  const auto px1 = qint64(std::ceil((xTo - minX) / (maxX - minX) * p.width));
  const auto py0 = qint64(std::floor((maxY - yTo) / (maxY - minY) * p.height));
  const auto py1 = qint64(std::ceil((maxY - yFrom) / (maxY - minY) * p.height));
  const qint64 edge = qint64(kRasterTileSize) << std::clamp(level, 0, 30);
  const qint64 lastCol = (p.width - 1) / edge;
  const qint64 lastRow = (p.height - 1) / edge;
  const qint64 col0 = std::clamp<qint64>(px0 / edge, 0, lastCol);
  // The exclusive end is stepped back by one first: with an edge of 512, px1 = 512 ends in column
  // 0, not column 1.
  const qint64 col1 = std::clamp<qint64>((px1 - 1) / edge, 0, lastCol);
  const qint64 row0 = std::clamp<qint64>(py0 / edge, 0, lastRow);
  const qint64 row1 = std::clamp<qint64>((py1 - 1) / edge, 0, lastRow);
  for (qint64 ty = row0; ty <= row1; ++ty) {
    for (qint64 tx = col0; tx <= col1; ++tx) {
      out.append({int(tx), int(ty)});
      // The cap cuts the list in row order, so the lowest rows are the ones left out.
      if (out.size() >= kMaxVisibleTiles) return out;
    }
  }
  return out;
}

RasterTilePainter RasterTileLayer::layout(const std::array<double, 4>& bounds,
                                          const MapViewport& view) {
  const Pyramid p = _pyramid();
  RasterTilePainter painter;
  painter.preview = _preview();
  painter.bounds = bounds;
  painter.width = p.width;
  painter.height = p.height;
  painter.view = view;
  if (_disposed) return painter;

  // Takes the cache snapshot and counter when the frame is finished; the hash is implicitly
  // shared, so the copy is cheap and later inserts do not alter a painter already returned.
  const auto paintWith = [&](int level, QList<RasterVisTile> tiles) {
    painter.level = level;
    painter.tiles = std::move(tiles);
    painter.decoded = _decoded;
    painter.repaintCounter = _repaintCounter;
    return painter;
  };

  const std::optional<int> picked = levelFor(bounds, view.scale);
  if (!picked) return paintWith(0, {});
  const int level = *picked;

  // Laying out the same tiles again keeps the generation and the waiting jobs. Only a changed
  // signature makes the queued work obsolete.
  const auto newSignature = [&](const QString& signature) {
    if (_signature == signature) return;
    _signature = signature;
    ++_generation;
    _queue.clear();
  };

  // The preview alone is shown here: the wanted keys are cleared and the signature changed, so
  // reads from the earlier view are not stored when they end.
  if (p.overviewCount < 1 && level > kDeepestUnbuiltLevel &&
      std::max(p.width, p.height) > kUnservableSide) {
    _visibleKeys.clear();
    newSignature(QStringLiteral("unservable:") + QString::number(level));
    return paintWith(level, {});
  }

  QList<RasterVisTile> tiles = _visibleTiles(bounds, view, level);
  _visibleKeys.clear();
  QStringList parts;
  parts.reserve(tiles.size());
  // The mean of the tile coordinates serves as the centre from which priorities are measured.
  double cx = 0;
  double cy = 0;
  for (const RasterVisTile& t : tiles) {
    _visibleKeys.append(tileKey(level, t.tx, t.ty));
    parts << QStringLiteral("%1:%2").arg(t.tx).arg(t.ty);
    cx += t.tx;
    cy += t.ty;
  }
  newSignature(QString::number(level) + u'|' + parts.join(u','));
  if (!tiles.isEmpty()) {
    cx /= double(tiles.size());
    cy /= double(tiles.size());
  }

  std::erase_if(_queue, [this](const RasterTileJob& j) { return j.generation != _generation; });
  // Every missing tile is queued before any read starts: pumping after each one would send the
  // first four in row order rather than the four nearest the centre.
  _holdPump = true;
  for (int i = 0; i < tiles.size(); ++i) {
    const RasterVisTile& t = tiles[i];
    if (_decoded.contains(_visibleKeys[i])) continue;
    const double dx = t.tx - cx;
    const double dy = t.ty - cy;
    _schedule(_visibleKeys[i], level, t.tx, t.ty, _generation, dx * dx + dy * dy);
  }
  _holdPump = false;
  _pumpQueue();
  return paintWith(level, std::move(tiles));
}

// Drops requests already being read, decoded or queued in this generation, because layout asks
// again for whatever is missing on each pass.
void RasterTileLayer::_schedule(const QString& key, int level, int tx, int ty, int generation,
                                double priority) {
  if (_inFlight.contains(key) || _decoded.contains(key)) return;
  for (const RasterTileJob& j : _queue)
    if (j.key == key && j.generation == generation) return;
  _queue.push_back({key, level, tx, ty, generation, priority});
  // Stable: tiles at the same distance keep their row order.
  std::stable_sort(
      _queue.begin(), _queue.end(),
      [](const RasterTileJob& a, const RasterTileJob& b) { return a.priority < b.priority; });
  _pumpQueue();
}

void RasterTileLayer::_pumpQueue() {
  if (_holdPump) return;
  while (!_disposed && _inFlightCount < kMaxInFlight && !_queue.empty()) {
    const RasterTileJob job = _queue.front();
    _queue.erase(_queue.begin());
    // Stale or already decoded jobs are discarded without using a slot, and the loop goes on to
    // the next.
    if (job.generation == _generation && !_decoded.contains(job.key)) _fetch(job);
  }
}

void RasterTileLayer::_fetch(const RasterTileJob& job) {
  if (_inFlight.contains(job.key) || _decoded.contains(job.key)) return;
  // The count and the key set rise together here and fall together in _finishFetch.
  ++_inFlightCount;
  _inFlight.insert(job.key);
  QFuture<QImage> read;
  // A throw while starting the read becomes a null image, so the normal completion path still runs
  // and frees the slot.
  try {
    read = _readImage(job);
  } catch (...) {
    read = QtFuture::makeReadyFuture(QImage());
  }
  // Always on a later turn: a read that is ready at once must not re-enter the layout.
  whenFinished(
      read, this,
      [this, job](const QFuture<QImage>& done) {
        const QImage image = resultOf(done).value_or(QImage());
        // A read from an older generation is still kept when the current view wants its key, as
        // after a small pan; otherwise the tile would have to be read twice.
        const bool wanted =
            !_disposed && (job.generation == _generation || _visibleKeys.contains(job.key));
        if (wanted && !image.isNull()) {
          _evict();
          _decoded.insert(job.key, image);
          _order.push_back(job.key);
          _markRepaint();
        }
        // Runs whatever the outcome. Without it a failed read would hold its slot, and four of
        // them would stop all loading.
        _finishFetch(job.key);
      },
      Delivery::queued);
}

void RasterTileLayer::_finishFetch(const QString& key) {
  _inFlight.remove(key);
  --_inFlightCount;
  _pumpQueue();
}

// Called before an insert, so the cache never exceeds kMaxCachedTiles. _order and _decoded must
// hold the same keys; age counts from insertion, not from last use.
void RasterTileLayer::_evict() {
  while (int(_order.size()) >= kMaxCachedTiles) {
    _decoded.remove(_order.front());
    _order.pop_front();
  }
}

void RasterTileLayer::_markRepaint() {
  ++_repaintCounter;
  emit repaintNeeded();
}

// Clearing the signature makes the next layout count as new even for the same tiles. _inFlight and
// its count are left alone, since those reads still finish and give back their slots.
void RasterTileLayer::_resetTiles() {
  _queue.clear();
  _visibleKeys.clear();
  _signature.reset();
  ++_generation;
  _decoded.clear();
  _order.clear();
}

void RasterTileLayer::dispose() {
  if (_disposed) return;
  // Set before anything is cleared; reads that end later see it, store nothing and start no
  // further job.
  _disposed = true;
  _queue.clear();
  _visibleKeys.clear();
  _decoded.clear();
  _order.clear();
}

}  // namespace terrakit
