#pragma once
// The page items on the screen, each in its own frame over the sheet: selecting, dragging,
// resizing with eight handles and the item's context menu. The frames only report what the
// user does; the owner of the page changes it and hands the new items back.
#include "features/layout/map_decoration_preview.h"
#include "features/layout/print_layout_enums.h"
#include "features/layout/print_layout_model.h"

#include <QHash>
#include <QList>
#include <QPointF>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

namespace terrakit {

// What the user asks of the page's items. Deltas are screen pixels.
struct PrintLayoutItemActions {
  std::function<void(const QString& id)> select;
  std::function<void(const QString& id, QPointF deltaPx)> move;
  std::function<void(const QString& id, DecorationResizeHandle handle, QPointF deltaPx)> resize;
  std::function<void()> editLegend;
  std::function<void(const QString& id)> remove;
  std::function<void(const QString& id)> hide;
  std::function<void(const QString& id)> toggleLock;
  std::function<void(const QString& id)> bringToFront;
  std::function<void(const QString& id)> sendToBack;
};

inline constexpr QRgb kPrintLayoutAccentColor = 0xFF0B61F4;
inline constexpr QRgb kPrintLayoutLockedHandleColor = 0xFFB9D3FF;

class _DecorationFrame;

// One handle of the selected item: a 24 × 24 px hit area inside the item's rectangle at a
// corner or an edge's middle, showing a 12 × 12 px square.
class _ResizeHandle : public QWidget {
  Q_OBJECT
public:
  _ResizeHandle(_DecorationFrame& frame, DecorationResizeHandle handle);

  DecorationResizeHandle handle() const { return _handle; }
  // The fill of the square: the accent blue, pale blue on a locked item.
  QColor fillColor() const;
  static Qt::CursorShape _cursor(DecorationResizeHandle handle);
  // The hit area's place in an item of `size`.
  static QRect placeIn(DecorationResizeHandle handle, QSize size);

protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

private:
  _DecorationFrame& _frame;
  DecorationResizeHandle _handle;
  bool _dragging = false;
  QPointF _lastGlobal;
};

// One visible item: its drawing, and when selected a border, a shadow and the handles.
class _DecorationFrame : public QWidget {
  Q_OBJECT
public:
  _DecorationFrame(const PrintLayoutItemActions& actions, QWidget* parent);

  void setItem(const MapDecorationItem& item, bool selected, const MapDecorationInputs* inputs,
               double pixelsPerMm);
  const MapDecorationItem& item() const { return _item; }
  bool selected() const { return _selected; }
  // A locked, unselected map frame, grid or neatline lets input through to what lies below.
  bool passesInputThrough() const;
  QList<_ResizeHandle*> handles() const { return _handles; }

  // The item's menu at `globalPos`; the chosen entry runs after the menu has closed.
  void _showContextMenu(QPoint globalPos);
  // The value of the entry chosen in the menu ("edit", "lock", "front", "back", "hide",
  // "delete"), run as the menu would.
  void runMenuChoice(const QString& value);
  // The entries of the menu, dividers as empty texts.
  QStringList menuEntries() const;

  const PrintLayoutItemActions& actions() const { return _actions; }

protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
  const PrintLayoutItemActions& _actions;
  MapDecorationItem _item;
  bool _selected = false;
  const MapDecorationInputs* _inputs = nullptr;
  double _pixelsPerMm = 1;
  QList<_ResizeHandle*> _handles;
  bool _dragging = false;
  QPointF _lastGlobal;
};

// The visible items over the whole page view, lowest zIndex first, so a higher item draws
// above a lower one and takes the pointer first. Frames are kept per item id, so a drag
// survives the page being replaced under it.
class MapDecorationOverlay : public QWidget {
  Q_OBJECT
public:
  explicit MapDecorationOverlay(QWidget* parent = nullptr);

  void setActions(PrintLayoutItemActions actions) { _actions = std::move(actions); }
  // Nothing is drawn as selected while not interactive.
  void setDecorations(const QList<MapDecorationItem>& items,
                      const std::optional<QString>& selectedId, const MapDecorationInputs& inputs,
                      double pixelsPerMm, bool interactive);
  // The frame of a visible item, or null.
  _DecorationFrame* frame(const QString& id) const { return _frames.value(id); }

protected:
  void mousePressEvent(QMouseEvent* event) override;

private:
  PrintLayoutItemActions _actions;
  MapDecorationInputs _inputs;
  QHash<QString, _DecorationFrame*> _frames;
};

}  // namespace terrakit
