#pragma once
// The print page being edited: the pale-blue desk, the white sheet fitted into the view, the
// map frame's content clipped to the frame, and the items over it in the decoration overlay.
// Wheel steps and two-finger gestures zoom and pan the sheet; the view reports them and its
// owner changes the zoom and pan and hands them back.
#include "features/layout/map_decoration_overlay.h"
#include "features/layout/map_decoration_preview.h"
#include "features/layout/print_layout_geometry.h"
#include "features/layout/print_layout_model.h"
#include "features/layout/print_layout_page_painter.h"

#include <QEvent>
#include <QImage>
#include <QList>
#include <QPair>
#include <QPointF>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

namespace terrakit {

// The centroid of a set of points and their spread, the mean distance from the centroid.
struct _TouchGestureSummary {
  QPointF centroid;
  double spread = 0;

  // None for fewer than two points.
  static std::optional<_TouchGestureSummary> tryFromPositions(const QList<QPointF>& points);
};

// A wheel step zooms in by this factor (a negative vertical delta) or out by its inverse.
inline constexpr double kPrintLayoutWheelZoomStep = 1.12;

struct PrintLayoutPageViewInputs {
  PrintLayoutPage page{PrintLayoutSpec(), {}};
  // The legend, settings and print context the items draw with.
  MapDecorationInputs decorations;
  // The live map of the frame. Its picture is kept until `mapFrameKey`, the extent or the
  // frame's size changes, so moving items never paints the map layers again.
  PrintMapFramePainter mapFrame;
  int mapFrameKey = 0;
  // Shown stretched in the frame instead of the live map when not null.
  QImage mapFramePreview;
  bool interactive = true;
  double zoom = 1;
  QPointF offset{0, 0};
};

struct PrintLayoutPageViewActions {
  // Keeps the page point under `anchorPx` fixed while zooming by `factor`.
  std::function<void(QPointF anchorPx, double factor)> zoomAt;
  std::function<void(QPointF deltaPx)> pan;
  PrintLayoutItemActions items;
};

class PrintLayoutPageView : public QWidget {
  Q_OBJECT
public:
  explicit PrintLayoutPageView(QWidget* parent = nullptr);

  void setActions(PrintLayoutPageViewActions actions);
  void setInputs(PrintLayoutPageViewInputs inputs);
  const PrintLayoutPageViewInputs& inputs() const { return _inputs; }

  // The sheet in the view's present size.
  PrintLayoutViewportTransform transform() const;
  // The first visible map frame in the page's item order.
  std::optional<PrintLayoutItem> _visibleMapFrameItem() const;
  MapDecorationOverlay* overlay() const { return _overlay; }
  // Two or more touch points are down: the items take no pointer input.
  bool touchViewing() const { return _touches.size() >= 2; }
  // How many times the live map of the frame was painted (not taken from the kept picture).
  int liveMapPaintCount() const { return _liveMapPaints; }

protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  bool event(QEvent* event) override;

private:
  void build();
  void _handlePointerDown(int id, QPointF pos);
  // Several points move in one event: the gesture is one step.
  void _handlePointerMove(const QList<QPair<int, QPointF>>& moved);
  void _handlePointerUp(int id);
  void _handlePointerCancel(int id) { _handlePointerUp(id); }
  void _removeTouch(int id);
  void _setTouchViewingIfChanged(bool before);
  void _handlePointerSignal(QPointF pos, QPoint angleDelta);
  void paintMapFrame(QPainter& painter, QSizeF size);
  // A single finger works the items as a mouse would: press, move and release go to the item
  // under it, until a second finger turns the gesture into viewing.
  void forwardSingleTouch(QEvent::Type type, QPointF pos);

  PrintLayoutPageViewInputs _inputs;
  PrintLayoutPageViewActions _actions;
  MapDecorationOverlay* _overlay = nullptr;
  // Touch points by id with their last position, in the order they went down.
  QList<QPair<int, QPointF>> _touches;
  // The kept picture of the live map and what it was painted for.
  QImage _liveMap;
  int _liveMapKey = -1;
  PrintRect _liveMapExtent;
  QSize _liveMapSize;
  int _liveMapPaints = 0;
  QPointer<QWidget> _touchMouseTarget;
  QPointF _touchMouseLast;
};

}  // namespace terrakit
