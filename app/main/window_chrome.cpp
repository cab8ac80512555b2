/*
 * Forwards close, minimise, maximise and drag requests to the window-manager service, and gives a
 * window its own resize border. enableEdgeResize attaches an event filter to the native window.
 * The filter turns pointer positions into edges with resizeEdgesAt, shows a matching cursor, and
 * on a press first offers the drag to the platform. If that is declined, it keeps the press point
 * and the starting geometry, and computes the window anew from them on each move through
 * resizedGeometry until the button is released.
 */
#include "main/window_chrome.h"

#include "core/platform/platform_services.h"

#include <QEvent>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPointer>
#include <QWidget>
#include <QWindow>

#include <algorithm>

namespace terrakit::WindowChrome {

namespace {
WindowManagerService* wm() { return PlatformServices::instance().windowManager(); }
}  // namespace

void close() {
  if (auto* w = wm()) w->close();
}

void minimize() {
  if (auto* w = wm()) w->minimize();
}

// The returned future is already finished, also when no window manager is registered, so waiting
// on it tells nothing about when the window has changed.
QFuture<void> toggleMaximize() {
  if (auto* w = wm()) {
    if (w->isMaximized()) {
      w->unmaximize();
    } else {
      w->maximize();
    }
  }
  return QtFuture::makeReadyFuture();
}

void startDrag() {
  if (auto* w = wm()) w->startDragging();
}

// In an 800 x 600 window, (3, 300) gives the left edge alone. (10, 3) lies in the 6-pixel top band
// and within 14 pixels of the left side, so it gives top and left.
Qt::Edges resizeEdgesAt(QSize window, QPoint pos) {
  const int w = window.width(), h = window.height();
  if (pos.x() < 0 || pos.y() < 0 || pos.x() >= w || pos.y() >= h) return {};
  Qt::Edges edges;
  if (pos.x() < kResizeBorder) edges |= Qt::LeftEdge;
  if (pos.x() >= w - kResizeBorder) edges |= Qt::RightEdge;
  if (pos.y() < kResizeBorder) edges |= Qt::TopEdge;
  if (pos.y() >= h - kResizeBorder) edges |= Qt::BottomEdge;
  if (!edges) return edges;
  // Near a corner, a press on one edge takes the other one too.
  if (edges & (Qt::LeftEdge | Qt::RightEdge)) {
    if (pos.y() < kResizeCorner) edges |= Qt::TopEdge;
    if (pos.y() >= h - kResizeCorner) edges |= Qt::BottomEdge;
  }
  if (edges & (Qt::TopEdge | Qt::BottomEdge)) {
    if (pos.x() < kResizeCorner) edges |= Qt::LeftEdge;
    if (pos.x() >= w - kResizeCorner) edges |= Qt::RightEdge;
  }
  return edges;
}

// Right and bottom are taken as start plus size, because QRect::right() is one less. With left
// 100, width 400, minimum 200 and the left edge dragged by +350, right is 500 and left stops at
// 300, so the right side does not move.
QRect resizedGeometry(const QRect& start, Qt::Edges edges, QPoint delta, QSize minimum) {
  int left = start.left(), right = start.left() + start.width();
  int top = start.top(), bottom = start.top() + start.height();
  // At least 1, so an unset minimum cannot let the dragged edge cross the opposite one.
  const int minW = std::max(minimum.width(), 1), minH = std::max(minimum.height(), 1);
  if (edges & Qt::LeftEdge) left = std::min(left + delta.x(), right - minW);
  if (edges & Qt::RightEdge) right = std::max(right + delta.x(), left + minW);
  if (edges & Qt::TopEdge) top = std::min(top + delta.y(), bottom - minH);
  if (edges & Qt::BottomEdge) bottom = std::max(bottom + delta.y(), top + minH);
  return QRect(left, top, right - left, bottom - top);
}

namespace {

Qt::CursorShape cursorFor(Qt::Edges e) {
  const bool l = e & Qt::LeftEdge, r = e & Qt::RightEdge;
  const bool t = e & Qt::TopEdge, b = e & Qt::BottomEdge;
  if ((l && t) || (r && b)) return Qt::SizeFDiagCursor;
  if ((r && t) || (l && b)) return Qt::SizeBDiagCursor;
  if (l || r) return Qt::SizeHorCursor;
  return Qt::SizeVerCursor;
}

// Watches the window's own native events (every pointer event reaches the window before its
// widgets), so the border works over whatever widget lies under it.
class EdgeResizer : public QObject {
public:
  EdgeResizer(QWidget* window, QWindow* handle) : QObject(window), _window(window) {
    setObjectName(QString::fromLatin1(kName));
    handle->installEventFilter(this);
  }
  static constexpr const char* kName = "windowEdgeResizer";
  // The override cursor belongs to the whole application, so it has to be taken back when the
  // window goes.
  ~EdgeResizer() override { setCursorEdges({}); }

protected:
  bool eventFilter(QObject*, QEvent* event) override {
    switch (event->type()) {
      case QEvent::MouseMove: {
        auto* me = static_cast<QMouseEvent*>(event);
        if (_dragging) {
          // Measured in global coordinates, since dragging the left or top edge moves the window's
          // own origin.
          const QPoint delta = me->globalPosition().toPoint() - _pressGlobal;
          _window->setGeometry(
              resizedGeometry(_startGeometry, _dragEdges, delta, _window->minimumSize()));
          return true;
        }
        // A button held down belongs to a drag that began inside a widget; it keeps its cursor and
        // its events.
        if (me->buttons() != Qt::NoButton) return false;
        setCursorEdges(edgesAt(me->position().toPoint()));
        return _cursorEdges != Qt::Edges();
      }
      case QEvent::MouseButtonPress: {
        auto* me = static_cast<QMouseEvent*>(event);
        if (me->button() != Qt::LeftButton) return false;
        const Qt::Edges edges = edgesAt(me->position().toPoint());
        if (!edges) return false;
        auto* w = wm();
        // The service handles one window, so any other window takes the manual path below.
        if (w && w->window() == _window && w->startResizing(edges)) return true;
        // No system resize here: follow the pointer until the button is let go.
        _dragging = true;
        _dragEdges = edges;
        _pressGlobal = me->globalPosition().toPoint();
        _startGeometry = _window->geometry();
        return true;
      }
      case QEvent::MouseButtonRelease:
        if (_dragging && static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
          _dragging = false;
          return true;
        }
        return false;
      case QEvent::Leave:
        // A manual drag may carry the pointer outside the window, and the cursor stays until it
        // ends.
        if (!_dragging) setCursorEdges({});
        return false;
      default:
        return false;
    }
  }

private:
  Qt::Edges edgesAt(QPoint pos) const {
    if (_window->windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen)) return {};
    if (_window->minimumSize() == _window->maximumSize()) return {};
    return resizeEdgesAt(_window->size(), pos);
  }

  // The resize cursor shows over the border, above whatever cursor the widget there has.
  void setCursorEdges(Qt::Edges edges) {
    if (edges == _cursorEdges) return;
    // Qt stacks override cursors, so the old one is popped before the next is pushed; this filter
    // holds at most one.
    if (_cursorEdges) QGuiApplication::restoreOverrideCursor();
    _cursorEdges = edges;
    if (edges) QGuiApplication::setOverrideCursor(cursorFor(edges));
  }

  QPointer<QWidget> _window;
  Qt::Edges _cursorEdges;
  bool _dragging = false;
  Qt::Edges _dragEdges;
  QPoint _pressGlobal;
  QRect _startGeometry;
};

}  // namespace

// Works on the top-level window of whatever widget is passed. A second call finds the named child
// and adds no second filter.
void enableEdgeResize(QWidget* window) {
  if (!window) return;
  window = window->window();
  if (window->findChild<QObject*>(QString::fromLatin1(EdgeResizer::kName),
                                  Qt::FindDirectChildrenOnly))
    return;
  window->winId();  // the native window whose events are watched
  if (QWindow* handle = window->windowHandle()) new EdgeResizer(window, handle);
}

}  // namespace terrakit::WindowChrome
