#pragma once
// The colour picker of layer fills and borders, the multi-selection colour actions and the map
// background: preset swatches, red/green/blue/alpha sliders and a preview over a checkerboard.
#include "core/widgets/app_dialogs.h"

#include <QColor>
#include <QFuture>
#include <QList>
#include <QRgb>
#include <QString>

#include <array>
#include <optional>

class QLabel;
class QPainter;
class QPushButton;
class QSlider;

namespace terrakit {

// The preset swatches of the picker, in the order shown.
inline constexpr std::array<QRgb, 15> kColorPickerSwatches = {
    0xFF6366F1, 0xFF8B5CF6, 0xFF06B6D4, 0xFF0EA5E9, 0xFF14B8A6, 0xFF10B981, 0xFFF59E0B, 0xFFEF4444,
    0xFFEC4899, 0xFF2E7D32, 0xFF1565C0, 0xFF6A1B9A, 0xFF111827, 0xFF6B7280, 0xFFFFFFFF};

// The light border of the preview and the swatches.
inline constexpr QRgb kColorPickerFrame = 0xFFD8E7FF;

// The checkerboard under translucent colours: 8 × 8 cells from the top-left corner, clipped to
// a rectangle with corners of radius 10.
class CheckerPainter {
public:
  static constexpr int kCell = 8;
  static constexpr double kRadius = 10;
  static constexpr QRgb kLight = 0xFFF8FAFC;  // c + r odd
  static constexpr QRgb kDark = 0xFFE2E8F0;   // c + r even

  static QRgb cellColor(int column, int row) { return (column + row) % 2 ? kLight : kDark; }
  void paint(QPainter& painter, QSizeF size) const;
};

// The picker's colour from channel values 0..255 (not necessarily whole): each rounded and cut
// to 8 bits.
QColor colorPickerColor(double red, double green, double blue, double alpha);
// "#AARRGGBB", upper case, each channel rounded.
QString colorPickerHex(double red, double green, double blue, double alpha);

class ColorPickerDialog : public AppDialog {
  Q_OBJECT
public:
  enum Channel { red = 0, green = 1, blue = 2, alpha = 3 };

  ColorPickerDialog(const QColor& initial, const QString& title, QWidget* parent = nullptr);

  double channel(Channel c) const { return _channels[c]; }
  // Sets one channel (clamped to 0..255) and updates the preview, the slider and its value.
  void setChannel(Channel c, double value);
  // A swatch was tapped: red, green and blue from it, alpha kept.
  void applySwatch(QRgb swatch);
  QColor color() const;
  QString hexText() const;

  QWidget* preview() const { return _preview; }
  const QList<QPushButton*>& swatchButtons() const { return _swatches; }
  QSlider* slider(Channel c) const { return _sliders[c]; }
  QLabel* valueLabel(Channel c) const { return _values[c]; }
  QPushButton* confirmButton() const { return _confirm; }
  QPushButton* cancelButton() const { return _cancel; }

  // Slider positions per channel unit: the sliders move without steps.
  static constexpr int kSliderScale = 100;

private:
  void syncChannel(Channel c);

  std::array<double, 4> _channels{0, 0, 0, 255};
  QWidget* _preview = nullptr;
  QList<QPushButton*> _swatches;
  std::array<QSlider*, 4> _sliders{};
  std::array<QLabel*, 4> _values{};
  QPushButton* _confirm = nullptr;
  QPushButton* _cancel = nullptr;
  bool _syncing = false;
};

// Opens the picker over `context`'s window: the colour on "确定", nothing on "取消" or when it
// is dismissed.
QFuture<std::optional<QColor>> showColorPickerDialog(QWidget* context, const QColor& initial,
                                                     const QString& title);

}  // namespace terrakit
