#pragma once
// A vertical, scrollable list whose rows are dragged into a new place by their own grips
// (there are no built-in handles: a row marks its grip with markDragGrip). The owner keeps the
// data: it is told (old index, final index), moves the item with a plain remove-and-insert
// and calls reload().
#include <QMargins>
#include <QScrollArea>

#include <functional>

class QLabel;
class QVBoxLayout;

namespace terrakit {

class AppReorderableListView : public QScrollArea {
  Q_OBJECT
public:
  using ItemBuilder = std::function<QWidget*(int index)>;
  using ReorderCallback = std::function<void(int oldIndex, int newIndex)>;

  explicit AppReorderableListView(QWidget* parent = nullptr);

  void setItemBuilder(ItemBuilder builder);
  void setItemCount(int count);  // rebuilds the rows
  int itemCount() const { return _count; }
  void setOnReorder(ReorderCallback callback) { _onReorder = std::move(callback); }
  void setPadding(const QMargins& padding);
  // Shrink-wrapped lists are as tall as their rows and do not scroll.
  void setShrinkWrap(bool on);
  // Builds every row again from the builder.
  void reload();

  QWidget* row(int index) const;
  bool isDragging() const { return _dragRow >= 0; }

  // Pressing `grip` (inside a row of a list) drags that row.
  static void markDragGrip(QWidget* grip);
  // Dragging `area` (inside a row of a list) further than the platform's drag distance drags
  // that row; a press and release that stay within it are the area's own click.
  static void markDragArea(QWidget* area);

  // The index the moved row ends at, given the toolkit-style insertion index (which counts the
  // moved row still in place).
  static int finalIndex(int oldIndex, int insertionIndex);
  // The insertion index for a pointer at `y` in the rows' coordinates.
  int insertionIndexAt(double y) const;

  QSize sizeHint() const override;

protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

private:
  int rowIndexOf(QWidget* widget) const;
  void beginDrag(int index, const QPoint& globalPos);
  void updateDrag(const QPoint& globalPos);
  void endDrag(const QPoint& globalPos, bool commit);

  ItemBuilder _builder;
  ReorderCallback _onReorder;
  int _count = 0;
  bool _shrinkWrap = false;
  QWidget* _content = nullptr;
  QVBoxLayout* _rows = nullptr;
  QList<QWidget*> _rowWidgets;
  // Drag state.
  int _pendingRow = -1;  // pressed in a drag area, not moved far enough yet
  QPoint _pressGlobal;
  int _dragRow = -1;
  double _grabOffsetY = 0;
  QLabel* _ghost = nullptr;
  QWidget* _indicator = nullptr;
};

}  // namespace terrakit
