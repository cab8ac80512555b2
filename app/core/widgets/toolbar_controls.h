#pragma once
// The controls every title-bar toolbar is made of: a button with icon and label, the opacity
// button with its drop-down slider, an overflow button with a menu, the chip naming what the
// toolbar acts on and a thin separator. A ToolbarLabelScope above them says whether labels
// are shown or icons only.
#include "core/app_clock.h"
#include "core/widgets/app_icon.h"

#include <QAbstractButton>
#include <QColor>
#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <QSlider>
#include <QWidget>

#include <functional>
#include <optional>

namespace terrakit {

// Whether the toolbar controls inside it show their labels. A control outside any scope
// shows them.
class ToolbarLabelScope : public QWidget {
  Q_OBJECT
public:
  explicit ToolbarLabelScope(bool showLabels = true, QWidget* parent = nullptr);

  bool showLabels() const { return _showLabels; }
  // Refreshes the controls inside only when the flag changes.
  void setShowLabels(bool show);
  // Makes every control inside read the flag again (after controls were moved in).
  void reapply();

  // The flag of the nearest scope around `widget`; true when there is none.
  static bool showLabelsOf(const QWidget* widget);

private:
  bool _showLabels;
};

// Controls whose face depends on the label flag; they re-read it when they change parent and
// when their scope's flag changes.
class ToolbarLabelledControl {
public:
  virtual ~ToolbarLabelledControl() = default;
  virtual void applyShowLabels(bool show) = 0;
};

namespace ToolbarColors {
inline constexpr QRgb disabledForeground = 0xFFB9D3FF;
inline constexpr QRgb foreground = 0xFF475467;
inline constexpr QRgb opacityAccent = 0xFF0B61F4;
}  // namespace ToolbarColors

// Icons of the controls themselves.
namespace ToolbarIcons {
AppIconDescription drop();         // a water drop: opacity
AppIconDescription layers();       // three stacked layers: the selection chip
AppIconDescription chevronDown();  // the overflow button's marker
}  // namespace ToolbarIcons

// A press on a button that closes its open menu must not reopen it: the toolkit hands that
// press on to the button once the popup has gone, within the same event.
class ToolbarMenuToggle {
public:
  void watch(QMenu* menu, QWidget* button);
  void onPress();
  // True once for the click whose press closed the menu.
  bool takeSwallow();

private:
  bool _closedByPress = false;
  bool _swallowClick = false;
};

// A button with icon and label; without an operation it is disabled.
class ToolbarBtn : public QAbstractButton, public ToolbarLabelledControl {
  Q_OBJECT
public:
  static constexpr QRgb kDisabledForeground = ToolbarColors::disabledForeground;
  static constexpr QRgb kForeground = ToolbarColors::foreground;

  ToolbarBtn(AppIconDescription icon, QString label, QColor accent, std::function<void()> onTap,
             QWidget* parent = nullptr);

  const AppIconDescription& iconDescription() const { return _icon; }
  const QString& label() const { return _label; }
  QColor accent() const { return _accent; }
  bool hasOperation() const { return bool(_onTap); }

  // Shown instead of the label as the tooltip.
  void setTooltipText(std::optional<QString> text);
  // Without a delay the toolkit's own tooltip timing applies.
  void setTooltipDelay(std::optional<int> ms);
  std::optional<int> tooltipDelay() const { return _tooltipDelay; }
  // Highlighted as switched on.
  void setActive(bool active);
  bool isActive() const { return _active; }

  bool isHovered() const { return _hovered; }
  bool isPressed() const { return _pressed; }
  bool showsLabel() const { return _showLabels; }
  QColor foregroundColor() const;
  // Transparent unless enabled and active or hovered.
  QColor backgroundColor() const;

  QSize sizeHint() const override;
  void applyShowLabels(bool show) override;

protected:
  void paintEvent(QPaintEvent* event) override;
  bool event(QEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

private:
  void refreshTooltip();

  AppIconDescription _icon;
  QString _label;
  QColor _accent;
  std::function<void()> _onTap;
  std::optional<QString> _tooltipText;
  std::optional<int> _tooltipDelay;
  bool _active = false;
  bool _hovered = false;
  bool _pressed = false;
  bool _showLabels = true;
  AppTimer _tooltipTimer;
};

// The whole percentage of an opacity, halves away from zero ("13%" for 0.125).
QString toolbarOpacityPercent(double value);

// The opacity button: a tap opens a 220-wide drop-down with the value and a slider.
class ToolbarOpacityBtn : public QAbstractButton, public ToolbarLabelledControl {
  Q_OBJECT
public:
  static constexpr int kMenuWidth = 220;
  // Slider positions per unit of opacity.
  static constexpr int kSliderSteps = 1000;

  ToolbarOpacityBtn(double value, QColor accent, std::function<void(double)> onChanged,
                    QWidget* parent = nullptr);

  // The current value (the field's until the slider moves).
  double value() const { return _value; }
  QColor accent() const { return _accent; }
  // The value the toolbar was rebuilt with: replaces the current value only when it differs
  // from the previous one, so a value set by the slider survives an unchanged rebuild.
  void setFieldValue(double value);
  // What the slider does on every move: keeps the value and hands it to the change operation.
  void changeValue(double value);

  // The drop-down while it exists, its slider and its percentage.
  QMenu* menu() const { return _menu; }
  QSlider* slider() const { return _slider; }
  QString percentText() const;

  bool isHovered() const { return _hovered; }
  QColor foregroundColor() const;
  QColor backgroundColor() const;

  QSize sizeHint() const override;
  void applyShowLabels(bool show) override;

protected:
  void paintEvent(QPaintEvent* event) override;
  bool event(QEvent* event) override;

private:
  void toggleMenu();

  double _fieldValue;
  double _value;
  QColor _accent;
  std::function<void(double)> _onChanged;
  QPointer<QMenu> _menu;
  QPointer<QSlider> _slider;
  QPointer<QLabel> _percent;
  ToolbarMenuToggle _menuToggle;
  bool _hovered = false;
  bool _showLabels = true;
};

// One item of an overflow menu.
struct ToolbarMoreEntry {
  AppIconDescription icon;
  QString label;
  std::function<void()> operation;
};

// An overflow button: a tap opens its menu, a second tap closes it.
class ToolbarMoreBtn : public QAbstractButton, public ToolbarLabelledControl {
  Q_OBJECT
public:
  ToolbarMoreBtn(QList<ToolbarMoreEntry> entries, QColor accent, AppIconDescription icon,
                 QString label, QWidget* parent = nullptr);

  const QList<ToolbarMoreEntry>& entries() const { return _entries; }
  const QString& label() const { return _label; }
  QMenu* menu() const { return _menu; }
  bool isMenuOpen() const;

  QSize sizeHint() const override;
  void applyShowLabels(bool show) override;

protected:
  void paintEvent(QPaintEvent* event) override;
  bool event(QEvent* event) override;

private:
  void toggleMenu();

  QList<ToolbarMoreEntry> _entries;
  QColor _accent;
  AppIconDescription _icon;
  QString _label;
  QPointer<QMenu> _menu;
  ToolbarMenuToggle _menuToggle;
  bool _showLabels = true;
};

// A tinted chip naming what the toolbar acts on, at most 128 wide. A text cut to that width,
// or not shown while the labels are hidden, is the chip's tooltip.
class ToolbarSelectionChip : public QWidget, public ToolbarLabelledControl {
  Q_OBJECT
public:
  static constexpr int kMaxWidth = 128;

  explicit ToolbarSelectionChip(QString text, QWidget* parent = nullptr);

  const QString& text() const { return _text; }
  bool showsLabel() const { return _showLabels; }
  // The text as drawn: cut with an ellipsis to fit.
  QString shownText() const;

  QSize sizeHint() const override;
  void applyShowLabels(bool show) override;

protected:
  void paintEvent(QPaintEvent* event) override;
  bool event(QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

private:
  void refreshToolTip();

  QString _text;
  bool _showLabels = true;
};

// A thin vertical bar between groups of controls.
class ToolbarSep : public QWidget {
  Q_OBJECT
public:
  explicit ToolbarSep(QWidget* parent = nullptr);

protected:
  void paintEvent(QPaintEvent* event) override;
};

}  // namespace terrakit
