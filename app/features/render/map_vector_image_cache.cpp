/*
 * Serves each draw from the shown image when it still matches, from an immediate render when the
 * work is small, or from a worker while the old image is shown transformed. One worker job runs at
 * a time; requests made meanwhile overwrite a single pending slot, which is looked at when the job
 * ends. The state is changed only by the owner's thread, as the job itself touches just what it
 * captured.
 */
#include "features/render/map_vector_image_cache.h"

#include "core/async/parallel.h"

#include <QFuture>
#include <QPainter>
#include <QtConcurrent/QtConcurrentRun>

#include "features/viewport/map_view_transform.h"

namespace terrakit {

MapVectorImageCache::MapVectorImageCache(QObject* parent) : QObject(parent) {}

MapVectorImageCache::~MapVectorImageCache() {
  // The worker finishes on its own; its image is dropped with this object.
  if (_cancel) _cancel->cancel();
}

void MapVectorImageCache::clear() {
  _shown = Frame();
  _wanted.reset();
}

bool MapVectorImageCache::matches(const Frame& f, const MapPainter& painter, QSize size,
                                  qreal dpr) const {
  return !f.image.isNull() && f.painter && f.size == size && f.dpr == dpr &&
         !painter.shouldRepaint(*f.painter);
}

void MapVectorImageCache::draw(QPainter& p, const std::shared_ptr<const MapPainter>& painter,
                               QSize size, qreal dpr) {
  if (!painter || size.isEmpty()) return;
  const QRectF area(QPointF(0, 0), QSizeF(size));
  if (matches(_shown, *painter, size, dpr)) {
    p.drawImage(area, _shown.image);
    return;
  }
  // Rendering here while a job runs would let that job's older picture replace the newer one when
  // it arrives.
  if (!_running && painter->workEstimate(QSizeF(size)) < kSyncWork) {
    _shown = {painter->renderImage(size, dpr), painter, size, dpr};
    p.drawImage(area, _shown.image);
    return;
  }
  if (!_running) {
    start(painter, size, dpr);
  } else {
    _wanted = painter;
    _wantedSize = size;
    _wantedDpr = dpr;
  }
  if (!_shown.image.isNull() && _shown.painter) drawMoved(p, _shown, *painter, size);
}

void MapVectorImageCache::start(std::shared_ptr<const MapPainter> painter, QSize size, qreal dpr) {
  _running = true;
  _wanted.reset();
  _cancel = makeTaskFeedback();
  // The job holds its own reference, so the flag outlives this object if it is destroyed during
  // rendering.
  auto cancel = _cancel;
  QFuture<QImage> job = QtConcurrent::run(&workPool(), [painter, size, dpr, cancel] {
    return painter->renderImage(size, dpr, cancel.get());
  });
  // The context argument makes this run on the thread of this object, so the members need no lock.
  job.then(this, [this, painter, size, dpr](QImage image) {
    _running = false;
    if (!image.isNull()) _shown = {std::move(image), painter, size, dpr};
    if (_wanted) {
      auto next = std::move(_wanted);
      _wanted.reset();
      // Restarts only if the finished image does not already show the latest request.
      if (!matches(_shown, *next, _wantedSize, _wantedDpr)) start(next, _wantedSize, _wantedDpr);
    }
    emit imageReady();
  });
}

void MapVectorImageCache::drawMoved(QPainter& p, const Frame& f, const MapPainter& target,
                                    QSize size) const {
  const MapPainter& from = *f.painter;
  if (!(from.viewport().scale > 0) || !(target.viewport().scale > 0)) return;
  // Old screen -> Mercator -> new screen is affine; take it from three points.
  // The painters' views at the sizes their images were (and are to be) drawn.
  MapViewport old = from.viewport(), now = target.viewport();
  old.size = QSizeF(f.size);
  now.size = QSizeF(size);
  const auto move = [&](QPointF s) { return now.toScreen(old.toMercator(s)); };
  const QPointF o = move({0, 0}), ex = move({1, 0}) - o, ey = move({0, 1}) - o;
  // At twice the scale, ex = (2,0), ey = (0,2) and, say, o = (-100,-50): the old pixel (50,25)
  // lands on (0,0).
  const QTransform t(ex.x(), ex.y(), ey.x(), ey.y(), o.x(), o.y());
  p.save();
  p.setTransform(t, true);
  p.drawImage(QRectF(QPointF(0, 0), QSizeF(f.size)), f.image);
  p.restore();
}

}  // namespace terrakit
