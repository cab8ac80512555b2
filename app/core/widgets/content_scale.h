#pragma once
// Shows its child larger or smaller as a whole (the layer panel's scale). Qt widgets cannot be
// transformed live, so instead of laying the child out at size ÷ scale and magnifying it, the
// child is laid out at the full size with every metric and font multiplied by the scale:
// uiMetrics() inside returns the scaled sizes and the subtree gets the scaled font rules.
#include <QPointer>
#include <QWidget>

namespace terrakit {

class ContentScale : public QWidget {
  Q_OBJECT
public:
  explicit ContentScale(double scale = 1.0, QWidget* child = nullptr, QWidget* parent = nullptr);

  void setScale(double scale);
  double scale() const { return _scale; }
  // 1.0 when the scale is within 0.001 of 1 (the child is then used as it is).
  double effectiveScale() const;

  // The child, owned by the scaler and filling it.
  void setChild(QWidget* child);
  QWidget* child() const { return _child; }

protected:
  void changeEvent(QEvent* event) override;

private:
  void refresh();

  double _scale;
  QPointer<QWidget> _child;
  QString _appliedSheet;
};

}  // namespace terrakit
