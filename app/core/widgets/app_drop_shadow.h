#pragma once
// A soft shadow under a widget, drawn by a sibling that stands just below it, from an image
// blurred once per size and look. A QGraphicsDropShadowEffect on the widget itself would blur
// its whole picture again at every repaint inside it: a caret blinking in a field of the
// widget would keep a core busy.
#include <QColor>
#include <QPixmap>
#include <QPointF>
#include <QRect>
#include <QWidget>

namespace terrakit {

struct AppShadowLook {
  double blurRadius = 0;  // how far out the shadow fades, in pixels
  QPointF offset;
  QColor color;
  double cornerRadius = 0;  // of the widget's outline

  bool operator==(const AppShadowLook&) const = default;
};

class AppDropShadow : public QWidget {
  Q_OBJECT
public:
  // The shadow of `target` (which has a parent), in the target's parent: it follows the
  // target's place, size, visibility and stacking, and goes with it.
  explicit AppDropShadow(QWidget* target);

  void setLook(const AppShadowLook& look);
  const AppShadowLook& look() const { return _look; }
  // How often the shadow image was made (once per size and look).
  int imagesMade() const { return _imagesMade; }

protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

private:
  int margin() const;
  void follow();

  QWidget* _target;
  AppShadowLook _look;
  QRect _whole;  // the whole shadow in the parent
  QPixmap _image;
  int _imagesMade = 0;
};

}  // namespace terrakit
