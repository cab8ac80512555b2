#pragma once
// Over the map while a polygon layer is edited: the geometry tools panel, a floating column of
// icon tiles (cut tools, merge, fill holes, the hole/part manager, reshape, buffer) that folds
// to its header tile and moves by dragging that header; and the geometry hint line, a dark
// banner at the top of the map naming the current tool, which lets every click through.
#include <QAbstractButton>
#include <QHash>
#include <QPointF>
#include <QWidget>

#include "core/app_clock.h"
#include "core/widgets/app_icon.h"
#include "features/editing/edit_workbench_state.h"

class QLabel;

namespace terrakit {

class MapViewState;

// A 36 × 34 icon tile: blue with a white icon when active, light blue icon when disabled,
// slate otherwise. Its tooltip shows after 350 ms.
class GeometryPanelTileButton : public QAbstractButton {
  Q_OBJECT
public:
  static constexpr int kTooltipDelayMs = 350;
  static constexpr QRgb kActiveFill = 0xFF0B61F4;
  static constexpr QRgb kDisabledIcon = 0xFFB9D3FF;
  static constexpr QRgb kIcon = 0xFF344054;

  GeometryPanelTileButton(const QString& tooltip, QWidget* parent = nullptr);

  void setIconDescription(const AppIconDescription& icon);
  void setActive(bool active);
  bool isActive() const { return _active; }
  void setTooltipText(const QString& tooltip);
  QString tileTooltip() const { return _tooltip; }
  // The icon's colour in the tile's current look.
  QColor iconColor() const;
  QSize sizeHint() const override;

protected:
  void paintEvent(QPaintEvent* event) override;
  bool event(QEvent* event) override;

private:
  QString _tooltip;
  AppIconDescription _icon;
  bool _active = false;
  AppTimer _tooltipTimer;
};

class GeometryToolsPanel : public QWidget {
  Q_OBJECT
public:
  GeometryToolsPanel(MapViewState& map, QWidget* mapArea);

  // Shows, sizes and places the panel from the map's state (also after every state change).
  void refresh();

  GeometryPanelTileButton* header() const { return _header; }
  QWidget* surface() const { return _surface; }
  // The tile with this tooltip ("擦除", "合并", ...); null when none.
  GeometryPanelTileButton* tile(const QString& tooltip) const { return _tiles.value(tooltip); }

  // The size of the map area the panel is kept inside.
  QSizeF viewSize() const;
  // A drag of the header by `delta` (screen pixels): the stored position moves, clamped.
  void dragBy(QPointF delta);

protected:
  void paintEvent(QPaintEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

private:
  void runTile(const GeometryPanelTile& tile);

  MapViewState& _map;
  QWidget* _mapArea;
  QWidget* _surface = nullptr;
  GeometryPanelTileButton* _header = nullptr;
  QHash<QString, GeometryPanelTileButton*> _tiles;
  QList<QWidget*> _dividers;
  QList<GeometryPanelTile> _shownTiles;
  // The header's press: a tap unless it moved past a few pixels.
  bool _pressed = false;
  bool _dragging = false;
  QPointF _pressGlobal;
  QPointF _lastGlobal;
};

// The hint line: the information icon, the mode title in bold, two spaces, the mode hint.
class GeometryEditMessage : public QWidget {
  Q_OBJECT
public:
  static constexpr QRgb kBackground = 0xFF1D2939;

  GeometryEditMessage(MapViewState& map, QWidget* mapArea);

  void refresh();
  // The texts shown.
  QString titleText() const { return _titleText; }
  QString hintText() const { return _hintText; }
  // The title and the hint as laid out: one line where the banner's width allows, else
  // wrapped onto more.
  QLabel* textLabel() const { return _text; }

protected:
  void paintEvent(QPaintEvent* event) override;

private:
  MapViewState& _map;
  QWidget* _mapArea;
  QLabel* _text = nullptr;
  QString _titleText;
  QString _hintText;
};

// Whether the geometry panel and hint line belong on the map now: a session of a polygon layer.
bool geometryPanelWanted(MapViewState& map);
// Whether the hint line shows: a polygon session whose panel is expanded or whose mode is one
// of the geometry tools.
bool geometryMessageWanted(MapViewState& map);

// Puts the panel and the hint line over the map area; they follow the map's state.
void attachGeometryEditOverlays(MapViewState& map, QWidget* mapArea);

}  // namespace terrakit
