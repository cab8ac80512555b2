/*
 * Shows the print page in a widget and turns wheel, touch and stylus input into pan and zoom
 * requests. The sheet and its map are painted here, while the items live in a child overlay that
 * build() refreshes whenever inputs, actions, size or the viewing state change. Gestures never
 * alter zoom or offset themselves: they call the actions, and new values take effect through
 * setInputs. Fingers and stylus share one list of pressed pointers; two or more of them drive a
 * gesture, while a lone finger is passed to the item beneath it as mouse events.
 */
#include "features/layout/print_layout_page_view.h"

#include <QCoreApplication>
#include <QEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPointingDevice>
#include <QTabletEvent>
#include <QTouchEvent>
#include <QWheelEvent>

#include <cmath>

namespace terrakit {

namespace {

// Stylus ids are kept apart from touch point ids.
constexpr int kStylusPointerBase = -1000;

}  // namespace

// The spread is the mean distance of the points from their centroid, so the ratio of two spreads
// is the zoom factor. Fingers at (0, 0) and (100, 0) give centroid (50, 0) and spread 50; moved
// 200 apart they give spread 100, a ratio of 2.
std::optional<_TouchGestureSummary> _TouchGestureSummary::tryFromPositions(
    const QList<QPointF>& points) {
  if (points.size() < 2) return std::nullopt;
  QPointF sum(0, 0);
  for (const QPointF& p : points) sum += p;
  const QPointF centroid = sum / double(points.size());
  double distances = 0;
  for (const QPointF& p : points)
    distances += std::hypot(p.x() - centroid.x(), p.y() - centroid.y());
  return _TouchGestureSummary{centroid, distances / double(points.size())};
}

PrintLayoutPageView::PrintLayoutPageView(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("print_layout_page_view"));
  setAttribute(Qt::WA_AcceptTouchEvents);
  _overlay = new MapDecorationOverlay(this);
}

void PrintLayoutPageView::setActions(PrintLayoutPageViewActions actions) {
  _actions = std::move(actions);
  _overlay->setActions(_actions.items);
  build();
}

void PrintLayoutPageView::setInputs(PrintLayoutPageViewInputs inputs) {
  _inputs = std::move(inputs);
  build();
  // build() refreshes only the overlay; the sheet and the map are this widget's own painting and
  // need their own repaint.
  update();
}

PrintLayoutViewportTransform PrintLayoutPageView::transform() const {
  QSizeF size = QSizeF(this->size());
  // A widget without an area is fitted as if it were 960 × 640, so fit() gets no empty viewport.
  if (size.width() <= 0 || size.height() <= 0) size = QSizeF(960, 640);
  return PrintLayoutViewportTransform::fit(_inputs.page.pageSizeMm(), size, _inputs.zoom,
                                           _inputs.offset);
}

std::optional<PrintLayoutItem> PrintLayoutPageView::_visibleMapFrameItem() const {
  return printLayoutVisibleMapFrame(_inputs.page);
}

void PrintLayoutPageView::build() {
  const PrintLayoutViewportTransform t = transform();
  // The overlay covers the whole widget, so screen rectangles from the transform are valid in it
  // unchanged.
  _overlay->setGeometry(rect());
  _overlay->setDecorations(_inputs.page.toScreenDecorations(t), _inputs.page.selectedItemId(),
                           _inputs.decorations, t.pixelsPerMm(), _inputs.interactive);
  // While two fingers move the sheet, the items take no input.
  _overlay->setAttribute(Qt::WA_TransparentForMouseEvents, touchViewing());
}

void PrintLayoutPageView::resizeEvent(QResizeEvent*) { build(); }

void PrintLayoutPageView::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), QColor::fromRgba(kPrintLayoutDeskColor));
  p.setRenderHint(QPainter::Antialiasing);
  // No decorations are passed, because the items are handed to the overlay in build().
  paintPrintLayoutSheet(
      p, _inputs.page, transform(),
      [this](QPainter& painter, QSizeF size) { paintMapFrame(painter, size); }, true);
}

// A captured picture takes precedence over the live map, and with neither the frame stays white.
// The live map is painted into a cached picture, so repaints that only move the sheet do not run
// the map callback again.
void PrintLayoutPageView::paintMapFrame(QPainter& painter, QSizeF size) {
  if (!_inputs.mapFramePreview.isNull()) {
    // The captured content, stretched to the frame whatever its aspect.
    painter.drawImage(QRectF(QPointF(0, 0), size), _inputs.mapFramePreview);
    return;
  }
  if (!_inputs.mapFrame) return;
  const qreal dpr = devicePixelRatioF();
  // Device pixels keep the map sharp on dense screens: a 300 × 200 frame at ratio 2 is cached as
  // 600 × 400.
  const QSize pixels = (size * dpr).toSize();
  const PrintRect extent = _inputs.page.mapFrameContext().mapExtent;
  // The callback itself is not compared, so a change in what it draws shows only when mapFrameKey,
  // the pixel size or the extent changes too.
  if (_liveMap.isNull() || _liveMapKey != _inputs.mapFrameKey || _liveMapSize != pixels ||
      !(_liveMapExtent == extent)) {
    _liveMap = QImage(pixels, QImage::Format_ARGB32_Premultiplied);
    _liveMapKey = _inputs.mapFrameKey;
    _liveMapSize = pixels;
    _liveMapExtent = extent;
    if (_liveMap.isNull()) {
      _inputs.mapFrame(painter, size);  // no memory for the picture: straight
      return;
    }
    // Set before the painter is opened, so the callback draws in the same logical units as `size`.
    _liveMap.setDevicePixelRatio(dpr);
    // A new QImage has undefined contents; clearing it to transparent lets the white sheet show
    // wherever the map draws nothing.
    _liveMap.fill(Qt::transparent);
    QPainter mapPainter(&_liveMap);
    mapPainter.setRenderHint(QPainter::Antialiasing);
    _inputs.mapFrame(mapPainter, size);
    ++_liveMapPaints;
  }
  painter.drawImage(QRectF(QPointF(0, 0), size), _liveMap);
}

void PrintLayoutPageView::mousePressEvent(QMouseEvent* event) {
  // The desk and the sheet take the mouse and do nothing with it: no pan, no selection.
  event->accept();
}

void PrintLayoutPageView::wheelEvent(QWheelEvent* event) {
  // Accepted even when no zoom follows, so the wheel does not scroll a parent widget.
  event->accept();
  _handlePointerSignal(event->position(), event->angleDelta());
}

void PrintLayoutPageView::_handlePointerSignal(QPointF pos, QPoint angleDelta) {
  // Horizontal scrolling never zooms. The toolkit's delta is positive when the wheel turns
  // away from the user, the opposite sign of a scroll offset: away zooms in.
  const int dy = -angleDelta.y();
  if (dy == 0 || !_actions.zoomAt) return;
  // Each event is one step whatever its size. A delta of 120 gives dy = -120 and zooms in; the
  // opposite turn uses the reciprocal, so the two factors cancel out.
  _actions.zoomAt(pos, dy < 0 ? kPrintLayoutWheelZoomStep : 1.0 / kPrintLayoutWheelZoomStep);
}

bool PrintLayoutPageView::event(QEvent* event) {
  switch (event->type()) {
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd: {
      auto* touch = static_cast<QTouchEvent*>(event);
      // Moves are gathered and applied together. Taken one finger at a time, two fingers sliding
      // in parallel would look like a pinch in and out.
      QList<QPair<int, QPointF>> moved;
      for (const QEventPoint& point : touch->points()) {
        switch (point.state()) {
          case QEventPoint::Pressed:
            _handlePointerDown(point.id(), point.position());
            break;
          case QEventPoint::Updated:
            moved.append({point.id(), point.position()});
            break;
          case QEventPoint::Released:
            break;
          default:
            break;
        }
      }
      if (!moved.isEmpty()) _handlePointerMove(moved);
      // Releases come last, so a finger lifted in the same event as another's move still counts in
      // that gesture step.
      for (const QEventPoint& point : touch->points())
        if (point.state() == QEventPoint::Released) _handlePointerUp(point.id());
      if (touch->points().size() == 1 && _touches.size() <= 1) {
        const QEventPoint& point = touch->points().first();
        const QEvent::Type type = point.state() == QEventPoint::Pressed ? QEvent::MouseButtonPress
                                  : point.state() == QEventPoint::Released
                                      ? QEvent::MouseButtonRelease
                                      : QEvent::MouseMove;
        // A finger left over from a two-finger gesture has no target, since only a press sets one,
        // so its moves reach no item.
        forwardSingleTouch(type, point.position());
      } else if (_touchMouseTarget) {
        // A second finger: the item's drag ends where the first finger was.
        forwardSingleTouch(QEvent::MouseButtonRelease, _touchMouseLast);
      }
      // Accepting the begin event makes Qt send the following updates here; it also stops Qt from
      // making mouse events of them, hence the forwarding above.
      event->accept();
      return true;
    }
    case QEvent::TouchCancel: {
      if (_touchMouseTarget) forwardSingleTouch(QEvent::MouseButtonRelease, _touchMouseLast);
      // Walks a copy, so the list may shrink while pointers are cancelled.
      const QList<QPair<int, QPointF>> down = _touches;
      for (const auto& [id, pos] : down) _handlePointerCancel(id);
      event->accept();
      return true;
    }
    case QEvent::TabletPress:
    case QEvent::TabletMove:
    case QEvent::TabletRelease: {
      // A stylus counts with the fingers. Its mouse events still reach the items unless the
      // pointers are viewing the sheet.
      auto* tablet = static_cast<QTabletEvent*>(event);
      const int id = kStylusPointerBase - int(tablet->pointingDevice()->uniqueId().numericId());
      if (event->type() == QEvent::TabletPress) {
        _handlePointerDown(id, tablet->position());
      } else if (event->type() == QEvent::TabletMove) {
        _handlePointerMove({{id, tablet->position()}});
      } else {
        _handlePointerUp(id);
      }
      // Qt turns an ignored tablet event into a mouse event, which is how a stylus reaches an
      // item. Read after the pointer list is updated, so the press that starts viewing is already
      // held back.
      tablet->setAccepted(touchViewing());
      return true;
    }
    default:
      return QWidget::event(event);
  }
}

// The press picks the item under the finger, and later moves and the release go to that same item
// even once the finger has left it, as with a grabbed mouse. Without a target they are dropped.
void PrintLayoutPageView::forwardSingleTouch(QEvent::Type type, QPointF pos) {
  if (type == QEvent::MouseButtonPress) {
    _touchMouseTarget = nullptr;
    if (touchViewing() || _overlay->testAttribute(Qt::WA_TransparentForMouseEvents)) return;
    QWidget* target = _overlay->childAt(_overlay->mapFrom(this, pos.toPoint()));
    // Only the items take a finger; the desk and the sheet do nothing with it.
    if (!target) return;
    _touchMouseTarget = target;
  }
  QWidget* target = _touchMouseTarget;
  if (!target) return;
  // Cleared before sending, so a handler that leads back here finds no drag left to end.
  if (type == QEvent::MouseButtonRelease) _touchMouseTarget = nullptr;
  _touchMouseLast = pos;
  const QPointF global = mapToGlobal(pos);
  const Qt::MouseButtons buttons =
      type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(Qt::LeftButton);
  // Follows Qt's convention: `button` is the one that caused the event, none for a move, and
  // `buttons` is the state afterwards, none after a release.
  QMouseEvent mouse(type, target->mapFromGlobal(global), global,
                    type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton, buttons,
                    Qt::NoModifier);
  QCoreApplication::sendEvent(target, &mouse);
}

void PrintLayoutPageView::_handlePointerDown(int id, QPointF pos) {
  const bool before = touchViewing();
  bool found = false;
  for (auto& entry : _touches) {
    if (entry.first == id) {
      entry.second = pos;
      found = true;
    }
  }
  // A repeated press of a known id only updates its position, so one pointer is never counted
  // twice.
  if (!found) _touches.append({id, pos});
  _setTouchViewingIfChanged(before);
}

void PrintLayoutPageView::_handlePointerMove(const QList<QPair<int, QPointF>>& moved) {
  // Taken before the update and in the same order, so both summaries describe the same pointers.
  const QList<QPair<int, QPointF>> previous = _touches;
  bool known = false;
  for (const auto& [id, pos] : moved) {
    for (auto& entry : _touches) {
      if (entry.first == id) {
        entry.second = pos;
        known = true;
      }
    }
  }
  // A move of a pointer that was never pressed is ignored, and a single pointer does not pan.
  if (!known || _touches.size() < 2) return;
  QList<QPointF> before, now;
  for (const auto& entry : previous) before.append(entry.second);
  for (const auto& entry : std::as_const(_touches)) now.append(entry.second);
  const std::optional<_TouchGestureSummary> a = _TouchGestureSummary::tryFromPositions(before);
  const std::optional<_TouchGestureSummary> b = _TouchGestureSummary::tryFromPositions(now);
  if (!a || !b) return;
  const QPointF pan = b->centroid - a->centroid;
  // Pan comes before zoom: it carries the old centroid to the new one, which the zoom then uses as
  // its anchor.
  if (std::hypot(pan.x(), pan.y()) > 0 && _actions.pan) _actions.pan(pan);
  if (a->spread > 0 && b->spread > 0) {
    const double ratio = b->spread / a->spread;
    // Changes up to 0.2 % are treated as jitter: spread 100 to 100.1 gives 1.001 and does not
    // zoom.
    if (std::isfinite(ratio) && std::abs(ratio - 1) > 0.002 && _actions.zoomAt) {
      _actions.zoomAt(b->centroid, ratio);
    }
  }
}

void PrintLayoutPageView::_handlePointerUp(int id) { _removeTouch(id); }

void PrintLayoutPageView::_removeTouch(int id) {
  // Must be read before the removal, or the change could not be noticed.
  const bool before = touchViewing();
  _touches.removeIf([id](const QPair<int, QPointF>& entry) { return entry.first == id; });
  _setTouchViewingIfChanged(before);
}

void PrintLayoutPageView::_setTouchViewingIfChanged(bool before) {
  // Rebuilds only when viewing starts or ends, which is when the overlay's mouse transparency has
  // to switch.
  if (before != touchViewing()) build();
}

}  // namespace terrakit
