/*
 * Builds the legend tree from nested tiles, one per node, under a header that shows the
 * synchronisation state. Templates are not changed in place: ticking a box derives a new template
 * and passes it to the _onChanged callback, while the tree goes on showing the old one. The
 * display changes only when setTemplate receives a different template object, which discards all
 * the tiles and builds new ones. Every tile of one build holds the same template, so an edit
 * starts from what the tree was showing.
 */
#include "features/layout/print_legend_tree.h"

#include "core/theme/app_theme.h"
#include "core/widgets/app_dialogs.h"

#include <QCheckBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

namespace terrakit {

// All three conditions must hold: a single manual edit freezes the legend even while automatic
// updating is switched on.
bool printLegendFollowsMap(const PrintLegendTemplate& legend) {
  return legend.sourceMode() == PrintLegendSourceMode::visibleLayers && legend.autoUpdate() &&
         !legend.hasManualEdits();
}

_SyncChip::_SyncChip(const PrintLegendTemplate& legend, QWidget* parent) : QLabel(parent) {
  setObjectName(QStringLiteral("legend_sync_chip"));
  setTemplate(legend);
}

void _SyncChip::setTemplate(const PrintLegendTemplate& legend) {
  const bool follows = printLegendFollowsMap(legend);
  setText(follows ? QStringLiteral("自动同步") : QStringLiteral("已冻结"));
  setStyleSheet(follows ? QStringLiteral("color: #0891B2; background: #E0F7FB; border-radius: 6px;"
                                         " padding: 2px 8px; font-weight: bold;")
                        : QStringLiteral("color: #B45309; background: #FEF3C7; border-radius: 6px;"
                                         " padding: 2px 8px; font-weight: bold;"));
}

_TreeNodeTile::_TreeNodeTile(PrintLegendTreeNode node, int depth, PrintLegendTemplatePtr legend,
                             PrintLegendChanged onChanged, QWidget* parent)
    : QWidget(parent),
      _node(std::move(node)),
      _legend(std::move(legend)),
      _onChanged(std::move(onChanged)) {
  auto* col = new QVBoxLayout(this);
  // Tiles are nested inside each other, so any margin here would add up with the depth. The indent
  // comes from the row's left margin alone: depth 2 gives 10 + 18 * 2 = 46.
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(0);
  const bool layer = _node.type == PrintLegendTreeNodeType::layer;
  auto* rowBox = new QWidget(this);
  rowBox->setObjectName(QStringLiteral("legend_tree_row"));
  // The selector limits the background to the row box; without it the style would also reach the
  // labels and the check box inside.
  if (layer) rowBox->setStyleSheet(QStringLiteral("#legend_tree_row { background: #F1F5F9; }"));
  auto* row = new QHBoxLayout(rowBox);
  row->setContentsMargins(10 + 18 * depth, 3, 10, 3);
  row->setSpacing(6);
  auto* icon = new QLabel(layer ? QStringLiteral("📁") : QStringLiteral("🏷"), rowBox);
  row->addWidget(icon);
  auto* label = new QLabel(rowBox);
  label->setObjectName(QStringLiteral("legend_tree_label"));
  label->setText(label->fontMetrics().elidedText(_node.label, Qt::ElideRight, 220));
  label->setToolTip(_node.label);
  label->setStyleSheet(
      QStringLiteral("color: %1; font-weight: %2; %3")
          .arg(_node.visible ? QStringLiteral("#344054") : QStringLiteral("#B0B7C3"))
          .arg(layer ? 700 : 600)
          .arg(layer ? QStringLiteral("font-size: 14px;") : QString()));
  row->addWidget(label, 1);
  _check = new QCheckBox(rowBox);
  // Nodes without a row of their own have no index to name the box after, but their box still
  // works on the rows below them.
  if (_node.itemIndex) {
    _check->setObjectName(QStringLiteral("legend_tree_visible_") +
                          QString::number(*_node.itemIndex));
  }
  // Set before the signal is connected, so that building a tile does not report a change.
  _check->setChecked(_node.visible);
  // A partly checked box counts as ticked.
  connect(_check, &QCheckBox::stateChanged, this,
          [this](int state) { _setVisible(state != Qt::Unchecked); });
  row->addWidget(_check);
  col->addWidget(rowBox);
  for (const PrintLegendTreeNode& child : _node.children) {
    // The child gets the same template and callback and reports directly, not through its parent
    // tile.
    col->addWidget(new _TreeNodeTile(child, depth + 1, _legend, _onChanged, this));
  }
}

QList<int> _TreeNodeTile::_itemIndices(const PrintLegendTreeNode& node) {
  QList<int> out;
  if (node.itemIndex) out << *node.itemIndex;
  for (const PrintLegendTreeNode& child : node.children) out << _itemIndices(child);
  return out;
}

// Each call works on the result of the one before, so rows 3, 4 and 5 are changed in three steps
// but reported once. _legend itself stays as it was.
void _TreeNodeTile::_setVisible(bool visible) {
  PrintLegendTemplatePtr legend = _legend;
  for (const int index : _itemIndices(_node)) legend = legend->setItemVisible(index, visible);
  if (_onChanged) _onChanged(legend);
}

// The template must not be null: it is dereferenced here and on each rebuild. Both callbacks may
// be empty.
PrintLegendTree::PrintLegendTree(PrintLegendTemplatePtr legend, PrintLegendChanged onChanged,
                                 std::function<void()> onResync, QWidget* parent)
    : QWidget(parent), _legend(std::move(legend)), _onChanged(std::move(onChanged)) {
  setObjectName(QStringLiteral("legend_tree"));
  auto* col = new QVBoxLayout(this);
  col->setContentsMargins(12, 12, 12, 8);
  col->setSpacing(8);
  auto* header = new QHBoxLayout;
  auto* heading = new QLabel(QStringLiteral("图例树"), this);
  heading->setStyleSheet(QStringLiteral("font-weight: bold;"));
  header->addWidget(heading, 1);
  _sync = new _SyncChip(*_legend, this);
  header->addWidget(_sync);
  col->addLayout(header);
  _note = new QLabel(QStringLiteral("已产生手动调整，不会自动覆盖。"), this);
  _note->setObjectName(QStringLiteral("legend_tree_manual_note"));
  _note->setStyleSheet(QStringLiteral("color: #B45309; font-size: 12px;"));
  col->addWidget(_note);
  auto* resync = new QPushButton(QStringLiteral("⟳ 重新同步当前地图"), this);
  resync->setObjectName(QStringLiteral("legend_tree_resync"));
  // Otherwise, inside a dialog, the Enter key could trigger this button.
  resync->setAutoDefault(false);
  setAppButtonKind(resync, AppButtonKind::outlined);
  connect(resync, &QPushButton::clicked, this, [onResync = std::move(onResync)] {
    if (onResync) onResync();
  });
  col->addWidget(resync);
  auto* rule = new QFrame(this);
  rule->setFrameShape(QFrame::HLine);
  col->addWidget(rule);
  _nodes = new QWidget;
  _nodesLayout = new QVBoxLayout(_nodes);
  _nodesLayout->setContentsMargins(0, 0, 0, 0);
  _nodesLayout->setSpacing(0);
  col->addWidget(appClearScrollArea(this, _nodes), 1);
  // Has to come last, because it uses the chip, the note and the node layout created above.
  _rebuildNodes();
}

void PrintLegendTree::setTemplate(PrintLegendTemplatePtr legend) {
  // The same object means the same content, so the tiles can stay.
  if (legend == _legend) return;
  _legend = std::move(legend);
  _rebuildNodes();
}

void PrintLegendTree::_rebuildNodes() {
  _sync->setTemplate(*_legend);
  _note->setVisible(_legend->hasManualEdits());
  // takeAt returns null once the layout is empty, which ends the loop. It also hands over the
  // item, so the item is deleted here; the stretch is an item without a widget.
  while (QLayoutItem* item = _nodesLayout->takeAt(0)) {
    if (QWidget* w = item->widget()) {
      // Deleted later: the tile whose box reported the change may still be on the stack.
      w->hide();
      // Takes the old tile out of _nodes at once, although it is destroyed only when control
      // returns to the event loop.
      w->setParent(nullptr);
      w->deleteLater();
    }
    delete item;
  }
  const QList<PrintLegendTreeNode> tree = _legend->legendTree();
  if (tree.isEmpty()) {
    auto* empty = new QLabel(QStringLiteral("暂无图例条目"), _nodes);
    empty->setObjectName(QStringLiteral("legend_tree_empty"));
    empty->setAlignment(Qt::AlignCenter);
    _nodesLayout->addWidget(empty, 1);
    return;
  }
  for (const PrintLegendTreeNode& node : tree) {
    _nodesLayout->addWidget(new _TreeNodeTile(node, 0, _legend, _onChanged, _nodes));
  }
  // Takes up the spare height so that short trees stay at the top.
  _nodesLayout->addStretch(1);
}

}  // namespace terrakit
