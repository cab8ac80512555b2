#include "platform/main_window.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QVBoxLayout>

#if TERRAKIT_HAVE_XCB
#include <xcb/xcb.h>
#endif

namespace terrakit {

MainWindow::MainWindow(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("mainWindow"));
  setWindowTitle(QStringLiteral("Terrakit"));
  setAttribute(Qt::WA_DeleteOnClose, false);
  _layout = new QVBoxLayout(this);
  _layout->setContentsMargins(0, 0, 0, 0);
  _layout->setSpacing(0);
}

void MainWindow::setContent(QWidget* content) {
  if (_content == content) return;
  if (_content) {
    _layout->removeWidget(_content);
    _content->deleteLater();
  }
  _content = content;
  if (_content) _layout->addWidget(_content);
}

bool MainWindow::event(QEvent* event) {
  const bool handled = QWidget::event(event);
  // A new native window (shown, or made again after its flags changed) starts without one.
  if (event->type() == QEvent::WinIdChange || event->type() == QEvent::Show) {
    applyNativeBackground();
  }
  return handled;
}

void MainWindow::changeEvent(QEvent* event) {
  if (event->type() == QEvent::WindowStateChange) emit windowStateChangedTo(windowState());
  if (event->type() == QEvent::PaletteChange) applyNativeBackground();
  QWidget::changeEvent(event);
}

void MainWindow::applyNativeBackground() {
#if TERRAKIT_HAVE_XCB
  // X windows are made without a background, so that the server never clears what the
  // application is about to paint; a window that grows then shows the screen's old pixels
  // (a second copy of itself, say) in its new room until the whole window has been painted
  // again. A background colour fills that room at once.
  if (!testAttribute(Qt::WA_WState_Created)) return;
  auto* x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
  if (!x11 || !x11->connection()) return;
  const QColor c = palette().color(QPalette::Window).toRgb();
  const uint32_t pixel =
      (uint32_t(c.red()) << 16) | (uint32_t(c.green()) << 8) | uint32_t(c.blue());
  xcb_change_window_attributes(x11->connection(), xcb_window_t(winId()), XCB_CW_BACK_PIXEL, &pixel);
  xcb_flush(x11->connection());
#endif
}

void MainWindow::closeEvent(QCloseEvent* event) {
  QWidget::closeEvent(event);
  if (event->isAccepted()) emit closed();
}

}  // namespace terrakit
