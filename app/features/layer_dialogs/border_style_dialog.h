#pragma once
// The border style of a vector layer: colour, width and solid or dashed line.
#include "core/widgets/app_dialogs.h"

#include <QColor>
#include <QFuture>
#include <QList>

#include <optional>

class QLabel;
class QPushButton;
class QSlider;

namespace terrakit {

enum class BorderLineStyle { solid, dashed };

struct BorderStyleResult {
  QColor color;
  double width = 1;
  std::optional<QList<double>> dashPattern;  // none: solid
};

class BorderStyleDialog : public AppDialog {
  Q_OBJECT
public:
  static constexpr double kMinWidth = 0.5;
  static constexpr double kMaxWidth = 12.0;
  // The pattern a dashed line gets when none is kept.
  static QList<double> defaultDashPattern() { return {10, 6}; }

  BorderStyleDialog(const QColor& color, double width, const std::optional<QList<double>>& dash,
                    QWidget* parent = nullptr);

  QColor color() const { return _color; }
  double width() const { return _width; }
  BorderLineStyle lineStyle() const { return _style; }
  const QList<double>& dashPattern() const { return _dash; }
  BorderStyleResult result() const;

  void setColor(const QColor& color);
  void setLineStyle(BorderLineStyle style);
  // Clamped to 0.5..12 (the slider moves in steps of 0.5).
  void setWidth(double width);

  QPushButton* colorButton() const { return _colorButton; }
  QPushButton* solidButton() const { return _solid; }
  QPushButton* dashedButton() const { return _dashed; }
  QLabel* widthLabel() const { return _widthLabel; }
  QSlider* widthSlider() const { return _slider; }
  QPushButton* confirmButton() const { return _confirm; }
  QPushButton* cancelButton() const { return _cancel; }

private:
  void pickColor();
  void syncWidgets();

  QColor _color;
  double _width;
  BorderLineStyle _style;
  QList<double> _dash;
  QPushButton* _colorButton = nullptr;
  QWidget* _swatch = nullptr;
  QPushButton* _solid = nullptr;
  QPushButton* _dashed = nullptr;
  QLabel* _widthLabel = nullptr;
  QSlider* _slider = nullptr;
  QPushButton* _confirm = nullptr;
  QPushButton* _cancel = nullptr;
  bool _syncing = false;
};

// Opens the dialog over `context`'s window: the result on "确定", nothing otherwise.
QFuture<std::optional<BorderStyleResult>> showBorderStyleDialog(
    QWidget* context, const QColor& color, double width, const std::optional<QList<double>>& dash);

}  // namespace terrakit
