#pragma once
// The main window's own title bar: window buttons at the left, the brand, a free middle that
// drags the window and carries the map view's context toolbar, the action buttons (settings,
// screenshot, print layout, assistant) and the account button at the right.
#include "core/app_animation.h"
#include "core/widgets/app_icon.h"
#include "features/map/map_view_params.h"
#include "main/account_button.h"

#include <QAbstractButton>
#include <QPointer>
#include <QWidget>
#include <memory>

#include <functional>

class QLabel;
class QScrollArea;

namespace terrakit {

class ToolbarLabelScope;

class AppLogo;

// 190 up to a window 1,200 wide, 288 from 1,500 on, linear between.
double titleBrandWidthFor(double windowWidth);

// One of the three round window buttons; its glyph shows only under the pointer.
class WindowControlButton : public QAbstractButton {
  Q_OBJECT
public:
  static constexpr int kDiameter = 14;
  WindowControlButton(const QString& tooltip, const QColor& fill, AppIconDescription glyph,
                      std::function<void()> onTap, QWidget* parent = nullptr);
  bool hovered() const { return _hovered; }
  QColor fill() const { return _fill; }
  QSize sizeHint() const override { return {kDiameter, kDiameter}; }

protected:
  void paintEvent(QPaintEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;

private:
  QColor _fill;
  AppIconDescription _glyph;
  bool _hovered = false;
};

// A button of the title bar's action group: a square icon button, or a capsule with a label.
class TitleActionButton : public QAbstractButton {
  Q_OBJECT
public:
  struct Colors {
    QColor foreground;
    QColor hoveredForeground;
    QColor background;
    QColor hoveredBackground;
  };

  TitleActionButton(const QString& key, AppIconDescription icon, const QString& tooltip,
                    std::function<void()> onPress, const QString& label = {},
                    QWidget* parent = nullptr);

  // None disables the button.
  void setOnPress(std::function<void()> onPress);
  bool hasOnPress() const { return bool(_onPress); }
  void setColors(const Colors& colors);
  const Colors& colors() const { return _colors; }
  bool hovered() const { return _hovered; }
  QString label() const { return _label; }
  // The colours in use now (disabled colours when there is no press operation).
  QColor currentForeground() const;
  QColor currentBackground() const;

  QSize sizeHint() const override;

protected:
  void paintEvent(QPaintEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;

private:
  void animateScale(double to);

  AppIconDescription _icon;
  QString _label;
  std::function<void()> _onPress;
  Colors _colors;
  bool _hovered = false;
  double _scale = 1.0;
  std::unique_ptr<AppAnimation> _anim;
};

// Drags the window from its free area and maximises or restores it on a double click;
// pointer events over its children go to the children.
class TitleDragRegion : public QWidget {
  Q_OBJECT
public:
  using QWidget::QWidget;

protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
  QPointF _pressAt;
  bool _pressed = false;
};

struct TitleBarArgs {
  std::function<void()> onClose;
  std::function<void()> onSettings;
  std::function<void()> onScreenshot;
  std::function<void()> onPrintLayout;
  std::function<void()> onAi;
  ValueNotifier<MapStats>* stats = nullptr;
  ValueNotifier<QPointer<QWidget>>* titleToolbar = nullptr;
  AccountButtonOps account;
};

class TitleBar : public QWidget {
  Q_OBJECT
public:
  explicit TitleBar(TitleBarArgs args, QWidget* parent = nullptr);

  void setAccount(const AccountInfo& info, bool signedIn);
  // The window's top safe-area inset, added to the metrics' height.
  void setTopInset(double inset);

  AccountButton* accountButton() const { return _account; }
  TitleActionButton* actionButton(const QString& key) const;
  QList<WindowControlButton*> windowButtons() const { return _windowButtons; }
  QWidget* brand() const { return _brand; }
  TitleDragRegion* middle() const { return _middle; }
  // Shown while the map view publishes a toolbar.
  QWidget* toolbarTray() const { return _tray; }

protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

private:
  void applyLook();
  void syncPrintLayout();
  void syncToolbar();
  void layoutTray();

  TitleBarArgs _args;
  double _topInset = 0;
  QList<WindowControlButton*> _windowButtons;
  TitleDragRegion* _brand = nullptr;
  QWidget* _brandName = nullptr;
  AppLogo* _logo = nullptr;
  TitleDragRegion* _middle = nullptr;
  QWidget* _tray = nullptr;
  QScrollArea* _trayScroll = nullptr;
  // Holds the toolbar in the tray; its buttons drop their labels when they do not fit.
  ToolbarLabelScope* _labelScope = nullptr;
  QPointer<QWidget> _toolbar;
  bool _layingTray = false;
  int _labelledToolbarWidth = 0;
  QWidget* _actions = nullptr;
  QWidget* _separator = nullptr;
  QList<TitleActionButton*> _actionButtons;
  AccountButton* _account = nullptr;
};

}  // namespace terrakit
