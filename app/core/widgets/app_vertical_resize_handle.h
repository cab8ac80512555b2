#pragma once
// The 10 px strip between a side panel and the map that resizes the panel: a hairline with a
// grip in its middle, the left-right resize cursor, horizontal drags and double clicks.
#include <QWidget>

#include <functional>

namespace terrakit {

class AppVerticalResizeHandle : public QWidget {
  Q_OBJECT
public:
  static constexpr int kWidth = 10;
  static constexpr int kGripHeight = 34;

  explicit AppVerticalResizeHandle(QWidget* parent = nullptr);

  std::function<void()> onDragStart;
  // Horizontal movement since the last report, in logical pixels.
  std::function<void(double dx)> onDragUpdate;
  std::function<void()> onDoubleTap;

  QSize sizeHint() const override { return {kWidth, kGripHeight}; }
  QSize minimumSizeHint() const override { return {kWidth, kGripHeight}; }

protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
  bool _dragging = false;
  double _lastX = 0;
};

}  // namespace terrakit
