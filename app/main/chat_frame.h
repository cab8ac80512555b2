#pragma once
// The box that holds the chat panel: a raised card whose corners clip the panel when it
// floats, a plain raised strip when it is docked or laid over the map. Its shadow stands beside
// it, not on it: the panel's caret blinks inside, and a shadow drawn as an effect of the frame
// would be blurred again at every blink.
#include <QWidget>

namespace terrakit {

class AppDropShadow;

class ChatFrame : public QWidget {
  Q_OBJECT
public:
  explicit ChatFrame(QWidget* parent);
  // Corners of `radius` (0: square), a shadow `depth` deep in `shadow`.
  void setLook(double radius, int depth, const QColor& shadow);
  AppDropShadow* shadow() const { return _shadow; }

protected:
  void resizeEvent(QResizeEvent* event) override;

private:
  void updateMask();

  AppDropShadow* _shadow;
  double _radius = 0;
};

}  // namespace terrakit
