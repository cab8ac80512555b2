#pragma once
// The product logo ("assets/logo.png") in a square with rounded corners.
#include <QWidget>

namespace terrakit {

class AppLogo : public QWidget {
  Q_OBJECT
public:
  // Corner radius = size × radiusFactor (title bar: 36 and 0.26; consent header: 32 and 0.28).
  explicit AppLogo(double size, double radiusFactor, QWidget* parent = nullptr);
  double logoSize() const { return _size; }
  double radiusFactor() const { return _radiusFactor; }
  QSize sizeHint() const override;

protected:
  void paintEvent(QPaintEvent* event) override;

private:
  double _size;
  double _radiusFactor;
};

}  // namespace terrakit
