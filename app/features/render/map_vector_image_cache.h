#pragma once
// Keeps the map screen's vector picture as an image. A painter whose picture matches the
// image is drawn by copying it. A new picture of little work is rendered at once; a large one
// is rendered on a worker while the last image is shown moved, scaled and turned to the new
// view, so panning and zooming over millions of vertices never waits for a full frame.
#include <QImage>
#include <QObject>
#include <QSize>

#include "core/async/task_feedback.h"

#include <atomic>
#include <memory>

#include "features/render/map_painters.h"

class QPainter;

namespace terrakit {

class MapVectorImageCache : public QObject {
  Q_OBJECT
public:
  // Pictures with less work than this are rendered on the UI thread.
  static constexpr qint64 kSyncWork = 60'000;

  explicit MapVectorImageCache(QObject* parent = nullptr);
  ~MapVectorImageCache() override;

  // Draws `painter`'s picture over the area of `size` logical pixels at `dpr`.
  void draw(QPainter& p, const std::shared_ptr<const MapPainter>& painter, QSize size, qreal dpr);

  // A worker is rendering.
  bool busy() const { return _running; }
  // The painter of the image shown last, or none.
  std::shared_ptr<const MapPainter> shownPainter() const { return _shown.painter; }
  // Forgets the image (the next draw renders anew).
  void clear();

signals:
  // A worker's image arrived; draw again to show it.
  void imageReady();

private:
  struct Frame {
    QImage image;
    std::shared_ptr<const MapPainter> painter;
    QSize size;
    qreal dpr = 1;
  };
  bool matches(const Frame& f, const MapPainter& painter, QSize size, qreal dpr) const;
  void start(std::shared_ptr<const MapPainter> painter, QSize size, qreal dpr);
  void drawMoved(QPainter& p, const Frame& f, const MapPainter& target, QSize size) const;

  Frame _shown;
  std::shared_ptr<const MapPainter> _wanted;  // the newest picture asked for while busy
  QSize _wantedSize;
  qreal _wantedDpr = 1;
  bool _running = false;
  TaskFeedbackPtr _cancel;
};

}  // namespace terrakit
