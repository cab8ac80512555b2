#pragma once
// The legend editor's tree: the legend's grouping tree with a visibility box per node, a chip
// telling whether the legend follows the map, and the resynchronisation button.
#include "features/layout/print_legend_model.h"

#include <QLabel>
#include <QList>
#include <QWidget>

#include <functional>

class QCheckBox;
class QVBoxLayout;

namespace terrakit {

using PrintLegendChanged = std::function<void(const PrintLegendTemplatePtr&)>;

// Whether the legend follows the map: generated from the visible layers, updated
// automatically, not edited by hand.
bool printLegendFollowsMap(const PrintLegendTemplate& legend);

// "自动同步" in cyan, or "已冻结" in amber.
class _SyncChip : public QLabel {
  Q_OBJECT
public:
  explicit _SyncChip(const PrintLegendTemplate& legend, QWidget* parent = nullptr);
  void setTemplate(const PrintLegendTemplate& legend);
};

// One node of the tree and, below it, its children one level deeper.
class _TreeNodeTile : public QWidget {
  Q_OBJECT
public:
  _TreeNodeTile(PrintLegendTreeNode node, int depth, PrintLegendTemplatePtr legend,
                PrintLegendChanged onChanged, QWidget* parent = nullptr);

  // Applies the visibility to every row at and below the node, then reports the legend.
  void _setVisible(bool visible);
  // The row indices of the node's subtree: its own first, then each child's, depth first.
  static QList<int> _itemIndices(const PrintLegendTreeNode& node);

  QCheckBox* checkBox() const { return _check; }

private:
  PrintLegendTreeNode _node;
  PrintLegendTemplatePtr _legend;
  PrintLegendChanged _onChanged;
  QCheckBox* _check = nullptr;
};

class PrintLegendTree : public QWidget {
  Q_OBJECT
public:
  PrintLegendTree(PrintLegendTemplatePtr legend, PrintLegendChanged onChanged,
                  std::function<void()> onResync, QWidget* parent = nullptr);

  void setTemplate(PrintLegendTemplatePtr legend);

private:
  void _rebuildNodes();

  PrintLegendTemplatePtr _legend;
  PrintLegendChanged _onChanged;
  _SyncChip* _sync = nullptr;
  QLabel* _note = nullptr;
  QWidget* _nodes = nullptr;
  QVBoxLayout* _nodesLayout = nullptr;
};

}  // namespace terrakit
