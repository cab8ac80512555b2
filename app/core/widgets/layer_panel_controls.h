#pragma once
// Small controls of the layer panel, also used by the online terrain rows, the attribute
// table and the base-map card and manager: the header icon button, the eye switch of a row,
// the splitter above the base-map list, the six-dot reorder grip and the blue picture badge.
#include "core/app_animation.h"
#include "core/widgets/app_icon.h"

#include <QAbstractButton>
#include <QWidget>
#include <memory>

#include <functional>
#include <optional>

namespace terrakit {

// Icon artwork of the layer panel (24 × 24 line icons in the current colour).
namespace LayerPanelIcons {
AppIconDescription layers();       // stacked sheets: vector entries, the panel itself
AppIconDescription picture();      // raster entries
AppIconDescription tile();         // tile entries and MBTiles base maps
AppIconDescription antenna();      // online base maps
AppIconDescription eye();          // visible
AppIconDescription eyeOff();       // hidden
AppIconDescription folder();       // open file
AppIconDescription database();     // open a file geodatabase
AppIconDescription recentFiles();  // recently opened files
AppIconDescription newLayer();     // new sketch layer
AppIconDescription collapse();     // fold the panel to the strip
AppIconDescription expand();       // unfold the strip
AppIconDescription layout();       // print layout tab
AppIconDescription manage();       // manage tile sources
}  // namespace LayerPanelIcons

// 0 → 1 progress of a hover or press look, animated over a fixed time.
class HoverFade : public QObject {
  Q_OBJECT
public:
  HoverFade(int durationMs, QWidget* target);
  ~HoverFade() override;
  void setOn(bool on);
  double value() const { return _value; }

private:
  QWidget* _target;
  int _durationMs;
  std::unique_ptr<AppAnimation> _anim;
  double _value = 0;
  bool _on = false;
};

// A rounded icon button of the panel header. Enabled exactly when one of its callbacks is set.
class HeaderIconBtn : public QAbstractButton {
  Q_OBJECT
public:
  struct Options {
    AppIconDescription icon;
    QString tooltip;
    std::optional<QColor> color;
    std::optional<QColor> hoverColor;
    std::optional<QColor> hoverBackground;
    std::optional<QColor> disabledColor;
    bool emphasized = false;
    std::function<void()> onTap;
    // Gets the button itself, so a menu can open at it.
    std::function<void(QWidget* self)> onTapWithContext;
  };

  explicit HeaderIconBtn(Options options, QWidget* parent = nullptr);

  void setOptions(Options options);
  const Options& options() const { return _options; }
  bool emphasized() const { return _options.emphasized; }
  // The icon colour painted now.
  QColor iconColor() const;

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

protected:
  void paintEvent(QPaintEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void changeEvent(QEvent* event) override;

private:
  void applyEnabled();
  void tap();

  Options _options;
  HoverFade* _hover;
};

// The eye switch of a row: open eye in the tone when visible, closed grey eye when hidden.
// It never flips itself: a tap reports the opposite of `visible` and the owner rebuilds it.
class CompactLayerSwitch : public QAbstractButton {
  Q_OBJECT
public:
  static constexpr int kWidth = 28;
  static constexpr int kHeight = 24;

  CompactLayerSwitch(bool visible, QColor tone, std::function<void(bool)> onChanged,
                     QWidget* parent = nullptr);

  bool isOn() const { return _visible; }
  QColor tone() const { return _tone; }
  // The eye's colour as painted now.
  QColor eyeColor() const;

  QSize sizeHint() const override { return {kWidth, kHeight}; }

protected:
  void paintEvent(QPaintEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void nextCheckState() override {}

private:
  bool _visible;
  QColor _tone;
  std::function<void(bool)> _onChanged;
  HoverFade* _hover;
};

// The 9 px strip above the base-map list; dragging it up makes the list taller.
class SidebarSplitter : public QWidget {
  Q_OBJECT
public:
  static constexpr int kHeight = 9;

  explicit SidebarSplitter(QWidget* parent = nullptr);

  // Each gets the pointer's global y.
  std::function<void(double globalY)> onDragStart;
  std::function<void(double globalY)> onDragUpdate;

  bool isDragging() const { return _dragging; }

protected:
  void paintEvent(QPaintEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

private:
  void refreshLook();

  bool _dragging = false;
  bool _hovered = false;
  HoverFade* _active;
};

// Six grey dots in an 18 × 18 box: the reorder grip of the base-map card and manager.
class ReorderGrip : public QWidget {
  Q_OBJECT
public:
  explicit ReorderGrip(QWidget* parent = nullptr);
  QSize sizeHint() const override { return {18, 18}; }
  // Paints the six dots centred in `box`.
  static void paintDots(QPainter& p, const QRectF& box);

protected:
  void paintEvent(QPaintEvent* event) override;
};

// A 22 × 22 blue rounded badge with a white icon (the picture icon by default).
class MiniIcon : public QWidget {
  Q_OBJECT
public:
  explicit MiniIcon(AppIconDescription icon = LayerPanelIcons::picture(),
                    QWidget* parent = nullptr);
  QSize sizeHint() const override { return {22, 22}; }

protected:
  void paintEvent(QPaintEvent* event) override;

private:
  AppIconDescription _icon;
};

}  // namespace terrakit
