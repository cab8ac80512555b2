#pragma once
// The chips of the status bar. None keeps state of its own: the bar sets their values
// whenever its notifiers change; the area chips also follow the area unit and basis.
#include "core/app_animation.h"
#include "core/widgets/app_icon.h"

#include <QAbstractButton>
#include <QLabel>
#include <QWidget>

#include <functional>
#include <optional>

namespace terrakit {

class MapPreferences;

// The colour roles the chips take from the workbench theme.
enum class StatusColor { success, warning, danger, primary, secondary, textSecondary, textMuted };
QColor statusColor(const QWidget* w, StatusColor role);

// An icon and a bold label; the icon in the chip colour.
class StatChip : public QWidget {
  Q_OBJECT
public:
  StatChip(AppIconDescription icon, const QString& label, StatusColor color,
           QWidget* parent = nullptr);
  void set(AppIconDescription icon, const QString& label, StatusColor color);
  QString text() const { return _label->text(); }
  StatusColor color() const { return _color; }

protected:
  void changeEvent(QEvent* event) override;

private:
  void restyle();
  AppIcon* _icon;
  QLabel* _label;
  StatusColor _color;
};

// One line of bold status text.
class StatusText : public QLabel {
  Q_OBJECT
public:
  explicit StatusText(bool tabular = false, QWidget* parent = nullptr);
  bool tabular() const { return _tabular; }
  // A text that gives way when the bar is short: it may be narrowed down to a few characters
  // and is then cut with an ellipsis, the whole text in its tooltip.
  void setYields(bool yields);
  QSize minimumSizeHint() const override;
  // The text as drawn (cut when narrowed).
  QString shownText() const;

protected:
  void changeEvent(QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  bool event(QEvent* event) override;

private:
  void restyle();
  bool _tabular;
  bool _yields = false;
};

// The chips that act on a tap: rounded box, icon and label.
class StatusChipButton : public QAbstractButton {
  Q_OBJECT
public:
  explicit StatusChipButton(QWidget* parent = nullptr);
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

  static constexpr int kAnimationMs = 200;
  // The fill painted now (between two looks while a change animates).
  QColor paintedFill() const { return painted().fill; }

protected:
  struct Look {
    QColor fill, border, icon, text;
    bool bold = false;
  };
  virtual Look look() const = 0;
  virtual AppIconDescription iconDescription() const = 0;
  void paintEvent(QPaintEvent* event) override;
  QFont chipFont(bool bold) const;
  Look painted() const;
  // Call before a change of state: the chip moves from the look it shows now to the new one.
  void beginLookChange();

private:
  std::unique_ptr<AppAnimation> _lookAnim;
  Look _from;
  Look _current;
};

// Toggle look: active in `secondary` over a `primary` tint, else in the field colours.
class ToggleChip : public StatusChipButton {
  Q_OBJECT
public:
  ToggleChip(AppIconDescription icon, const QString& label, QWidget* parent = nullptr);
  void setActive(bool active);
  bool active() const { return _active; }
  void setLabel(const QString& label);

protected:
  Look look() const override;
  AppIconDescription iconDescription() const override { return _iconDesc; }

private:
  AppIconDescription _iconDesc;
  bool _active = false;
};

// An area in the shared unit; a tap moves every area chip on to the next unit.
class AreaChip : public StatusChipButton {
  Q_OBJECT
public:
  AreaChip(MapPreferences& prefs, QWidget* parent = nullptr);
  void setValues(const QString& label, double ellipsoidalM2, std::optional<double> planarM2,
                 bool planarApproximate, StatusColor color);
  // Re-reads the unit and basis.
  void refresh();

protected:
  Look look() const override;
  AppIconDescription iconDescription() const override;

private:
  MapPreferences& _prefs;
  QString _label;
  double _ellipsoidalM2 = 0;
  std::optional<double> _planarM2;
  bool _approximate = false;
  StatusColor _color = StatusColor::success;
};

// The area basis: 椭球, 平面 or 近似; a tap flips it when a planar area exists.
class AreaModeChip : public ToggleChip {
  Q_OBJECT
public:
  AreaModeChip(MapPreferences& prefs, QWidget* parent = nullptr);
  void setValues(bool planarAvailable, bool planarApproximate);
  void refresh();

private:
  MapPreferences& _prefs;
  bool _planarAvailable = false;
  bool _approximate = false;
};

// A swatch of a colour and the label.
class ColorChip : public StatusChipButton {
  Q_OBJECT
public:
  ColorChip(const QString& label, QWidget* parent = nullptr);
  void setColor(const QColor& color);
  QColor color() const { return _color; }
  QSize sizeHint() const override;

protected:
  Look look() const override;
  AppIconDescription iconDescription() const override { return {}; }
  void paintEvent(QPaintEvent* event) override;

private:
  QColor _color;
};

// A thin vertical divider.
class StatusSep : public QWidget {
  Q_OBJECT
public:
  explicit StatusSep(QWidget* parent = nullptr);

protected:
  void paintEvent(QPaintEvent* event) override;
};

}  // namespace terrakit
