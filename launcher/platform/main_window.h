#pragma once
// The one main window. It keeps the frame it was created with and takes the App library's
// content; everything else about it is driven through the window-manager service.
#include <QWidget>

class QVBoxLayout;

namespace terrakit {

class MainWindow : public QWidget {
  Q_OBJECT
public:
  explicit MainWindow(QWidget* parent = nullptr);
  void setContent(QWidget* content);
  QWidget* content() const { return _content; }

signals:
  void windowStateChangedTo(Qt::WindowStates states);
  void closed();

protected:
  bool event(QEvent* event) override;
  void changeEvent(QEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

private:
  // Gives the native window the background colour, so that room a resize uncovers shows it
  // until the next paint instead of what was on the screen there before.
  void applyNativeBackground();

  QVBoxLayout* _layout;
  QWidget* _content = nullptr;
};

}  // namespace terrakit
