#pragma once
// The main window's operations behind the title bar's own controls, over the window-manager
// platform service. Without a registered window manager they do nothing.
#include <QFuture>
#include <QPoint>
#include <QRect>
#include <QSize>

class QWidget;

namespace terrakit::WindowChrome {

// Asks the window manager to close the main window.
void close();
void minimize();
// Unmaximises a maximised window, maximises it otherwise.
QFuture<void> toggleMaximize();
// Hands the running pointer drag to the platform, which moves the window.
void startDrag();

// Width of the band along the window's edges that resizes it, and of the corner grips along
// each edge, in logical pixels.
inline constexpr int kResizeBorder = 6;
inline constexpr int kResizeCorner = 14;

// The edges that a press at `pos` (window coordinates) would resize; none away from the border.
Qt::Edges resizeEdgesAt(QSize window, QPoint pos);

// The window's geometry after the pointer moved by `delta` from a press on `edges` of a window
// at `start`: the dragged edges follow the pointer, the others stay, and the size never goes
// below `minimum`.
QRect resizedGeometry(const QRect& start, Qt::Edges edges, QPoint delta, QSize minimum);

// Lets the frameless `window` be resized from its edges and corners: the pointer shows the
// resize cursor over the border, and a press there hands the drag to the window manager's
// system resize, or, where the platform has none, follows the pointer itself within the
// window's minimum size. A maximised or full-screen window is left alone.
void enableEdgeResize(QWidget* window);

}  // namespace terrakit::WindowChrome
