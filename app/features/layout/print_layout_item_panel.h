#pragma once
// The layout tab of the layer panel: the page-level actions, the legend rebuilt from the map,
// and one row per page item, lowest first, to select, show or hide, lock or unlock, restack
// or delete it. Hidden items, and locked frames the page lets clicks pass through, are reached
// here. The panel keeps nothing of its own: its owner hands it the items after each change.
#include "core/widgets/app_icon.h"
#include "features/layout/print_layout_model.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QToolButton;
class QVBoxLayout;

namespace terrakit {

struct PrintLayoutItemPanelActions {
  std::function<void(const QString& id)> select;
  std::function<void(const QString& id)> toggleVisible;
  std::function<void(const QString& id)> toggleLock;
  std::function<void(const QString& id)> bringToFront;
  std::function<void(const QString& id)> sendToBack;
  std::function<void(const QString& id)> remove;
  std::function<void()> pageSettings;
  std::function<void()> exportPage;
  std::function<void()> regenerateLegend;
};

// "地图框", "图名", "图例", … by the item's type.
QString printLayoutItemTypeLabel(MapDecorationType type);

// A compact 28 × 28 px icon button with a 16 px icon and a tooltip, enabled while it has an
// action.
class _PanelIconButton : public QWidget {
  Q_OBJECT
public:
  _PanelIconButton(const QString& objectName, QWidget* parent);
  void set(const QString& tooltip, const AppIconDescription& icon, std::function<void()> action);
  QToolButton* button() const { return _button; }

private:
  QToolButton* _button;
  std::function<void()> _action;
};

// One row: the type's icon and label, then the visibility, lock, front, back and delete
// buttons. A click on the row outside its buttons selects the item.
class _LayoutItemTile : public QWidget {
  Q_OBJECT
public:
  _LayoutItemTile(const PrintLayoutItemPanelActions& actions, const QString& id, QWidget* parent);
  void setItem(const MapDecorationItem& item, bool selected);
  bool selected() const { return _selected; }

protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;

private:
  const PrintLayoutItemPanelActions& _actions;
  QString _id;
  bool _selected = false;
  AppIcon* _icon;
  QLabel* _label;
  _PanelIconButton* _visible;
  _PanelIconButton* _lock;
  _PanelIconButton* _front;
  _PanelIconButton* _back;
  _PanelIconButton* _delete;
};

class PrintLayoutItemPanel : public QWidget {
  Q_OBJECT
public:
  explicit PrintLayoutItemPanel(PrintLayoutItemPanelActions actions, QWidget* parent = nullptr);

  // Rows sorted by zIndex ascending (equal values keep their order).
  void setItems(const QList<MapDecorationItem>& items, const std::optional<QString>& selectedId);
  // The row of an item, or null.
  _LayoutItemTile* tile(const QString& id) const { return _tiles.value(id); }
  // The item ids in row order.
  QStringList rowOrder() const { return _order; }

private:
  PrintLayoutItemPanelActions _actions;
  QVBoxLayout* _list = nullptr;
  QWidget* _scroll = nullptr;
  QLabel* _empty = nullptr;
  QHash<QString, _LayoutItemTile*> _tiles;
  QStringList _order;
};

}  // namespace terrakit
