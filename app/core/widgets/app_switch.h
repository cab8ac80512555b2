#pragma once
// The workbench's on/off switch (Qt has none): track and thumb in the theme's colours.
#include <QAbstractButton>

namespace terrakit {

class AppSwitch : public QAbstractButton {
  Q_OBJECT
public:
  explicit AppSwitch(QWidget* parent = nullptr);
  QSize sizeHint() const override { return {40, 22}; }

  // Colours of the current state, as painted.
  QColor thumbColor() const;
  QColor trackColor() const;

protected:
  void paintEvent(QPaintEvent* event) override;
  bool hitButton(const QPoint& pos) const override { return rect().contains(pos); }
};

}  // namespace terrakit
