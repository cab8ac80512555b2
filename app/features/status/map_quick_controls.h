#pragma once
// The column of quick controls at the bottom right of the map (zoom in and out, fit all,
// north with the compass menu) and the compass menu with the rotation lock.
#include "core/app_clock.h"
#include "core/widgets/app_icon.h"

#include <QAbstractButton>
#include <QPointer>
#include <QWidget>

class QMenu;

namespace terrakit {

class MapGestures;
class MapViewState;

// One square button of the column.
class QuickControlButton : public QAbstractButton {
  Q_OBJECT
public:
  QuickControlButton(AppIconDescription icon, const QString& tooltip, QWidget* parent = nullptr);
  void setActive(bool active);
  bool active() const { return _active; }
  void setSide(int side, double iconSize);
  QSize sizeHint() const override { return {_side, _side}; }
  // The icon colour the button paints with now.
  QColor iconColor() const;

signals:
  // A secondary-button press or a long press, at its global position.
  void menuRequested(QPoint globalPos);

protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

private:
  AppIconDescription _icon;
  bool _active = false;
  int _side = 34;
  double _iconSize = 18;
  AppTimer _longPress;
  bool _longPressed = false;
};

class MapQuickControls : public QWidget {
  Q_OBJECT
public:
  static constexpr int kRightInset = 16;
  static constexpr int kBottomInset = 68;
  static constexpr int kTableGap = 16;
  static constexpr int kLongPressMs = 500;

  MapQuickControls(MapViewState& map, MapGestures& gestures, QWidget* parent);

  // Re-reads the state: shown, enabled, placed in the parent's area.
  void rebuild();
  // Distance from the bottom of the map area to the column.
  int bottomOffset() const;

  // Opens the compass menu at a global position; the menu acts when an item is chosen and the
  // map is still on screen. Returns the menu, or null when the map has no box to show it on.
  QMenu* _showCompassMenu(QPoint globalPos);

  QuickControlButton* zoomInButton() const { return _zoomIn; }
  QuickControlButton* zoomOutButton() const { return _zoomOut; }
  QuickControlButton* fitAllButton() const { return _fitAll; }
  QuickControlButton* northButton() const { return _north; }
  QuickControlButton* terrain3DButton() const { return _terrain3D; }

protected:
  void paintEvent(QPaintEvent* event) override;

private:
  MapViewState& _map;
  MapGestures& _gestures;
  QuickControlButton* _zoomIn = nullptr;
  QuickControlButton* _zoomOut = nullptr;
  QuickControlButton* _fitAll = nullptr;
  QuickControlButton* _north = nullptr;
  QuickControlButton* _terrain3D = nullptr;
  QWidget* _terrain3DLine = nullptr;  // the hairline above the 3D button
  QPointer<QMenu> _menu;
};

}  // namespace terrakit
