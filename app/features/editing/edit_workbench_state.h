#pragma once
// What the edit workbench shows besides the toolbar, as plain values: the summary of the open
// session (the edit card and the attribute table), the title and hint of each mode (the card
// and the geometry hint line), and the size, position and tiles of the geometry tools panel.
#include <QColor>
#include <QList>
#include <QPointF>
#include <QSizeF>
#include <QString>

#include <optional>

#include "features/editing/edit_session.h"

namespace terrakit {

// "当前：选择模式", "当前：擦除", ...; "当前：编辑模式" for none and the create modes.
QString geometryModeTitle(EditMode mode);
// What to do next in the mode.
QString geometryModeHint(EditMode mode);

struct EditWorkbenchSummary {
  QString layerName;
  int unsavedCount = 0;  // commands on the undo list
  int selectedCount = 0;
  bool snapEnabled = true;
  double snapTolerancePx = 12;
  EditMode mode = EditMode::none;

  // "正在编辑：<layer>".
  QString title() const;
  QString modeTitle() const { return geometryModeTitle(mode); }
  QString modeHint() const { return geometryModeHint(mode); }
  // "无未保存" or "未保存 <n>".
  QString dirtyLabel() const;
  // "未选择" or "已选 <n>".
  QString selectionLabel() const;
  // "捕捉 开 · <px>px" or "捕捉 关".
  QString snapLabel() const;

  bool operator==(const EditWorkbenchSummary&) const = default;
};

// ---- The edit session card --------------------------------------------------------------

struct EditCardStatusPart {
  QString text;
  std::optional<QColor> color;  // none: the card's text colour
  bool operator==(const EditCardStatusPart&) const = default;
};

struct EditCardButton {
  QString key;    // "history", "apply", "exit"
  QString label;  // "历史", "应用", "退出"
  QColor tint;
  bool enabled = false;
  bool operator==(const EditCardButton&) const = default;
};

struct EditSessionCardModel {
  QString title;
  // The mode without "当前：", the unsaved steps (amber, or green when none), the selection and
  // snapping; shown joined by " · ".
  QList<EditCardStatusPart> status;
  QString hint;  // empty in select mode
  QList<EditCardButton> buttons;

  QString statusText() const;
  bool operator==(const EditSessionCardModel&) const = default;
};

inline constexpr QRgb kEditCardAmber = 0xFFD98C00;
inline constexpr QRgb kEditCardGreen = 0xFF10B981;
inline constexpr QRgb kEditCardRed = 0xFFE05243;

// The card of the session summarised by `s`. History opens while anything can be undone or
// redone; apply and exit wait for a running geometry operation (`busy`) only.
EditSessionCardModel describeEditSessionCard(const EditWorkbenchSummary& s, bool canRedo,
                                             bool busy);

// ---- The geometry tools panel -----------------------------------------------------------

inline constexpr double kGeometryPanelTileWidth = 36;
inline constexpr double kGeometryPanelTileHeight = 34;
inline constexpr int kGeometryPanelTools = 12;

// Expanded: the header and 12 tiles in one column with 1-unit dividers, 36 × 454.
QSizeF geometryIconPanelSize();
// Collapsed: the header tile alone, 36 × 34.
QSizeF geometryCollapsedPanelSize();
QPointF defaultGeometryPanelOffset();
// x within [12, max(12, view width − panel width − 12)], y alike with the heights.
QPointF clampGeometryPanelOffset(QPointF position, QSizeF panel, QSizeF view);
// The clamped position plus the drag's delta, clamped again.
QPointF nextGeometryPanelDragOffset(QPointF position, QPointF delta, QSizeF panel, QSizeF view);
// The widest the geometry hint line may be: clamp(view width − 32, 180, 560).
double geometryHintMaxWidth(double viewWidth);

// What a tile does: switch to a mode, merge the selection or open the hole/part manager.
enum class GeometryPanelAction { mode, merge, holePartManager };

struct GeometryPanelTile {
  QString tooltip;  // also its key: "geometry_panel_tile_" + tooltip
  GeometryPanelAction action = GeometryPanelAction::mode;
  EditMode mode = EditMode::none;  // for mode tiles
  bool enabled = false;
  bool active = false;
  QString key() const { return QStringLiteral("geometry_panel_tile_") + tooltip; }
  bool operator==(const GeometryPanelTile&) const = default;
};

// The 12 tiles in their order: the seven cut modes, 合并, 填洞, 洞/部件管理, 重塑边界 and
// 缓冲调整. Nothing is enabled while a geometry operation runs; 合并 also needs two selected
// features and the topology workbench idle.
QList<GeometryPanelTile> geometryPanelTiles(EditMode mode, bool busy, bool topologyRunning,
                                            int selectedCount);

}  // namespace terrakit
