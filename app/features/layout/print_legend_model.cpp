/*
 * Keeps a legend as an immutable set of fields and derives changed copies, trees and scale texts
 * from it. A hand edit copies the row list, changes it, brings the tree into line and hands both
 * to copyWith, which goes through create and so through the limits in withRules again. Rows and
 * tree are linked by itemIndex, a position in the full row list with hidden rows counted, so
 * whatever changes the row order has to rebuild or drop the tree. The scale bar texts need only
 * the denominator.
 */
#include "features/layout/print_legend_model.h"

#include <QtGlobal>

#include <algorithm>
#include <cmath>

namespace terrakit {

namespace {

PrintLegendTemplateFields withRules(PrintLegendTemplateFields f) {
  // qBound turns a NaN into the lower limit, so a broken number never reaches the painter.
  f.columnCount =
      qBound(PrintLegendTemplate::kMinColumns, f.columnCount, PrintLegendTemplate::kMaxColumns);
  f.itemFontSize =
      qBound(PrintLegendTemplate::kMinFontSize, f.itemFontSize, PrintLegendTemplate::kMaxFontSize);
  f.itemLineHeight = qBound(PrintLegendTemplate::kMinLineHeight, f.itemLineHeight,
                            PrintLegendTemplate::kMaxLineHeight);
  f.symbolWidth = qBound(PrintLegendTemplate::kMinSymbolWidth, f.symbolWidth,
                         PrintLegendTemplate::kMaxSymbolWidth);
  // True only when the alpha byte is zero: 0x00123456 becomes opaque black and loses its RGB part,
  // while a faint 0x01123456 is kept.
  if (f.borderColor <= 0x00FFFFFFu) f.borderColor = 0xFF000000u;
  return f;
}

PrintLegendTreeNode updateTreeItemLabel(const PrintLegendTreeNode& node, int index,
                                        const QString& label) {
  // Layer nodes built without an itemIndex cannot match, because an empty optional never equals a
  // number. They keep their own label and are rebuilt around their children.
  if (node.itemIndex == index) return node.copyWith(label);
  if (node.children.isEmpty()) return node;
  QList<PrintLegendTreeNode> children;
  children.reserve(node.children.size());
  for (const PrintLegendTreeNode& child : node.children) {
    children.append(updateTreeItemLabel(child, index, label));
  }
  return node.copyWith(std::nullopt, std::nullopt, std::move(children));
}

PrintLegendTreeNode updateTreeItemVisible(const PrintLegendTreeNode& node, int index,
                                          bool visible) {
  if (node.itemIndex == index) return node.copyWith(std::nullopt, visible);
  if (node.children.isEmpty()) return node;
  QList<PrintLegendTreeNode> children;
  children.reserve(node.children.size());
  bool anyVisible = false;
  for (const PrintLegendTreeNode& child : node.children) {
    children.append(updateTreeItemVisible(child, index, visible));
    // Reads the child after its update, so the parent's flag follows the new state. With two
    // visible children, hiding one leaves the parent visible; hiding the second hides it too.
    anyVisible = anyVisible || children.last().visible;
  }
  return node.copyWith(std::nullopt, anyVisible, std::move(children));
}

}  // namespace

PrintLegendItem PrintLegendItem::copyWith(std::optional<QString> newLabel,
                                          std::optional<bool> newVisible) const {
  PrintLegendItem copy = *this;
  if (newLabel) copy.label = std::move(*newLabel);
  if (newVisible) copy.visible = *newVisible;
  return copy;
}

PrintLegendTreeNode PrintLegendTreeNode::copyWith(
    std::optional<QString> newLabel, std::optional<bool> newVisible,
    std::optional<QList<PrintLegendTreeNode>> newChildren) const {
  PrintLegendTreeNode copy = *this;
  // An unset argument means keep; an empty child list that is set does replace the children.
  if (newLabel) copy.label = std::move(*newLabel);
  if (newVisible) copy.visible = *newVisible;
  if (newChildren) copy.children = std::move(*newChildren);
  return copy;
}

bool PrintLegendTreeNode::operator==(const PrintLegendTreeNode& other) const {
  // The four-iterator std::equal also compares lengths, so trees with a different number of
  // children are unequal, and it calls this operator again for each pair of children.
  return id == other.id && type == other.type && label == other.label && visible == other.visible &&
         itemIndex == other.itemIndex &&
         std::equal(children.begin(), children.end(), other.children.begin(), other.children.end());
}

// Applying the rules here covers both create and copyWith. The constructor is public because
// make_shared has to reach it; go through create, since self() throws on an object that no
// shared_ptr owns.
PrintLegendTemplate::PrintLegendTemplate(Key, PrintLegendTemplateFields fields)
    : _f(withRules(std::move(fields))) {}

PrintLegendTemplatePtr PrintLegendTemplate::create(PrintLegendTemplateFields fields) {
  return std::make_shared<const PrintLegendTemplate>(Key{}, std::move(fields));
}

PrintLegendTemplatePtr PrintLegendTemplate::standardTopographic() {
  PrintLegendTemplateFields fields;
  for (const CartographicSymbolDefinition& d :
       CartographicSymbolLibrary::instance().byCategory(CartographicSymbolCategory::topographic)) {
    fields.items.append(PrintLegendItem{d.legendLabel, d.kind, std::nullopt, true});
  }
  return create(std::move(fields));
}

PrintLegendTemplatePtr PrintLegendTemplate::copyWith(
    const PrintLegendTemplateChanges& changes) const {
  // Starts from all current fields, so a new field needs a line here or changes to it are lost.
  // Limits apply again: asking for 5 columns gives 3. The result is a new object even when no
  // change is set.
  PrintLegendTemplateFields f = _f;
  if (changes.title) f.title = *changes.title;
  if (changes.scaleDenominator) f.scaleDenominator = *changes.scaleDenominator;
  if (changes.items) f.items = *changes.items;
  if (changes.columnCount) f.columnCount = *changes.columnCount;
  if (changes.itemFontSize) f.itemFontSize = *changes.itemFontSize;
  if (changes.itemLineHeight) f.itemLineHeight = *changes.itemLineHeight;
  if (changes.symbolWidth) f.symbolWidth = *changes.symbolWidth;
  if (changes.borderColor) f.borderColor = *changes.borderColor;
  if (changes.sourceMode) f.sourceMode = *changes.sourceMode;
  if (changes.autoUpdate) f.autoUpdate = *changes.autoUpdate;
  if (changes.currentExtentOnly) f.currentExtentOnly = *changes.currentExtentOnly;
  if (changes.treeNodes) f.treeNodes = *changes.treeNodes;
  if (changes.hasManualEdits) f.hasManualEdits = *changes.hasManualEdits;
  return create(std::move(f));
}

QList<PrintLegendItem> PrintLegendTemplate::visibleItems() const {
  QList<PrintLegendItem> out;
  // Positions in the result are not row indexes: with the second of three rows hidden, the third
  // comes out at 1 but is still edited as 2.
  for (const PrintLegendItem& item : _f.items) {
    if (item.visible) out.append(item);
  }
  return out;
}

QList<PrintLegendTreeNode> PrintLegendTemplate::legendTree() const {
  // The fallback tree is built on each call and not stored, so it follows the rows without any
  // upkeep by the hand edits.
  return _f.treeNodes.isEmpty() ? _flatLegendTree() : _f.treeNodes;
}

QList<PrintLegendTreeNode> PrintLegendTemplate::_flatLegendTree() const {
  if (_f.items.isEmpty()) return {};
  PrintLegendTreeNode root;
  root.id = QStringLiteral("manual_legend");
  root.type = PrintLegendTreeNodeType::layer;
  root.label = QStringLiteral("手动图例");
  // Starts hidden and turns visible with the first visible row.
  root.visible = false;
  for (int i = 0; i < _f.items.size(); ++i) {
    const PrintLegendItem& item = _f.items[i];
    root.children.append(PrintLegendTreeNode{QStringLiteral("manual_item_%1").arg(i),
                                             PrintLegendTreeNodeType::item,
                                             item.label,
                                             item.visible,
                                             i,
                                             {}});
    root.visible = root.visible || item.visible;
  }
  return {root};
}

PrintLegendTemplatePtr PrintLegendTemplate::renameItem(int index, const QString& label) const {
  if (index < 0 || index >= _f.items.size()) return self();
  const QString trimmed = label.trimmed();
  if (trimmed.isEmpty()) return self();
  QList<PrintLegendItem> items = _f.items;
  items[index] = items[index].copyWith(trimmed);
  QList<PrintLegendTreeNode> tree;
  tree.reserve(_f.treeNodes.size());
  for (const PrintLegendTreeNode& root : _f.treeNodes) {
    // Row and node get the same text, so a generated node's shorter class label is replaced by the
    // full new one.
    tree.append(updateTreeItemLabel(root, index, trimmed));
  }
  return copyWith({.items = std::move(items),
                   .autoUpdate = false,
                   .treeNodes = std::move(tree),
                   .hasManualEdits = true});
}

PrintLegendTemplatePtr PrintLegendTemplate::setItemVisible(int index, bool visible) const {
  if (index < 0 || index >= _f.items.size()) return self();
  QList<PrintLegendItem> items = _f.items;
  items[index] = items[index].copyWith(std::nullopt, visible);
  QList<PrintLegendTreeNode> tree;
  tree.reserve(_f.treeNodes.size());
  for (const PrintLegendTreeNode& root : _f.treeNodes) {
    tree.append(updateTreeItemVisible(root, index, visible));
  }
  return copyWith({.items = std::move(items),
                   .autoUpdate = false,
                   .treeNodes = std::move(tree),
                   .hasManualEdits = true});
}

PrintLegendTemplatePtr PrintLegendTemplate::moveItem(int from, int to) const {
  const int n = int(_f.items.size());
  if (from < 0 || from >= n || to < 0 || to > n || from == to) return self();
  QList<PrintLegendItem> items = _f.items;
  const PrintLegendItem moved = items.takeAt(from);
  // Taking the row out shifts later positions down by one. With 4 rows, moving 1 to 4 inserts at
  // 3, the end; moving 2 to 0 needs no correction.
  items.insert(from < to ? to - 1 : to, moved);
  // The old tree's itemIndex values would now point at other rows. The empty list must be passed
  // explicitly, as an unset field would carry the old tree over.
  return copyWith({.items = std::move(items),
                   .autoUpdate = false,
                   .treeNodes = QList<PrintLegendTreeNode>{},
                   .hasManualEdits = true});
}

QString PrintLegendTemplate::scaleRatioText() const {
  return QStringLiteral("1：") + QString::number(_f.scaleDenominator);
}

QString PrintLegendTemplate::centimeterGroundText() const {
  // One map centimetre is scaleDenominator centimetres on the ground; dividing by 100.0 keeps the
  // fraction, so 2550 gives 25.5.
  const double metres = _f.scaleDenominator / 100.0;
  // The integer cast keeps large whole values out of exponent form: a plain double of 1000000
  // would print as 1e+06.
  const QString text = metres == std::floor(metres) ? QString::number(qint64(metres))
                                                    : QString::number(metres, 'f', 1);
  return QStringLiteral("图上一厘米相当于实地") + text + QStringLiteral("米");
}

PrintLegendScaleBarLabels PrintLegendScaleBarLabels::fromScaleDenominator(int denominator) {
  // For 25000 the target is about 416.7 m, rounded to a 500 m unit, and the labels read 500米, 0,
  // 500米, 1千米 and 1.5千米.
  const double unit = _niceDistance((denominator > 0 ? denominator : 60000) / 60.0);
  PrintLegendScaleBarLabels labels;
  labels.leftLabel = _formatDistance(unit);
  labels.oneUnitLabel = _formatDistance(unit);
  labels.twoUnitLabel = _formatDistance(2 * unit);
  labels.threeUnitLabel = _formatDistance(3 * unit);
  return labels;
}

double PrintLegendScaleBarLabels::_niceDistance(double metres) {
  // Written as a negation so that NaN is caught as well.
  if (!(metres > 0) || !std::isfinite(metres)) return 1000;
  // The small addend keeps an exact power of ten from dropping a decade when log10 lands just
  // below the whole number.
  const double base = std::pow(10.0, std::floor(std::log10(metres) + 1e-9));
  const double m = metres / base;
  // The factor stops at 5 and does not step up to the next decade: 9000 gives 5000, and 1666 gives
  // 2000.
  const double factor = m >= 3.5 ? 5 : m >= 1.5 ? 2 : 1;
  const double nice = factor * base;
  // Extreme input can still overflow: 1.7e308 would round to 2e308, which is infinite.
  return std::isfinite(nice) && nice > 0 ? nice : 1000;
}

QString PrintLegendScaleBarLabels::_formatDistance(double metres) {
  const bool km = metres >= 1000;
  const double value = km ? metres / 1000 : metres;
  // The tolerance absorbs rounding left by the power and the division, so a whole value prints
  // without ".0".
  const bool whole = std::abs(value - std::round(value)) < 1e-9;
  return QString::number(value, 'f', whole ? 0 : 1) +
         (km ? QStringLiteral("千米") : QStringLiteral("米"));
}

}  // namespace terrakit
