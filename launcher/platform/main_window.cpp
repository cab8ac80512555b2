#include "platform/main_window.h"

#include <QCloseEvent>
#include <QVBoxLayout>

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

void MainWindow::changeEvent(QEvent* event) {
  if (event->type() == QEvent::WindowStateChange) emit windowStateChangedTo(windowState());
  QWidget::changeEvent(event);
}

void MainWindow::closeEvent(QCloseEvent* event) {
  QWidget::closeEvent(event);
  if (event->isAccepted()) emit closed();
}

}  // namespace terrakit
