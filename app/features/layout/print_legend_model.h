#pragma once
// The legend of a print layout: its rows, the swatches taken from map layers, the tree that
// groups generated rows under their layers, and the hand edits of rows.
//
// A template is immutable and shared: it only exists behind a PrintLegendTemplatePtr, every
// operation returns a new template, and an operation that changes nothing returns the very
// template it was called on. Colours are 0xAARRGGBB.
#include "features/layout/symbols/cartographic_symbol_library.h"

#include <QList>
#include <QString>

#include <memory>
#include <optional>

namespace terrakit {

enum class PrintLegendSourceMode { manual, visibleLayers };

enum class PrintLegendTreeNodeType { layer, item };

// The swatch of a row taken from a map layer; drawn instead of the row's library symbol.
struct PrintLegendLayerStyle {
  CartographicGeometryKind geometryKind = CartographicGeometryKind::polygon;
  quint32 fillArgb = 0;
  std::optional<quint32> strokeArgb;  // none: the outline is drawn in the fill colour

  bool operator==(const PrintLegendLayerStyle&) const = default;
};

// One row of the legend.
struct PrintLegendItem {
  QString label;
  PrintLegendSymbolKind symbolKind = PrintLegendSymbolKind::village;
  std::optional<PrintLegendLayerStyle> layerStyle;
  bool visible = true;

  // A copy with the given label and visibility; every other field carried over.
  PrintLegendItem copyWith(std::optional<QString> label,
                           std::optional<bool> visible = std::nullopt) const;
  bool operator==(const PrintLegendItem&) const = default;
};

// A node of the grouping tree: a layer node holds the item nodes of its rows.
struct PrintLegendTreeNode {
  QString id;
  PrintLegendTreeNodeType type = PrintLegendTreeNodeType::item;
  QString label;
  // An item node: its row's visibility; a layer node: whether any child is visible.
  bool visible = true;
  std::optional<int> itemIndex;  // the row in the template's items; none for layer nodes
  QList<PrintLegendTreeNode> children;

  PrintLegendTreeNode copyWith(
      std::optional<QString> label, std::optional<bool> visible = std::nullopt,
      std::optional<QList<PrintLegendTreeNode>> children = std::nullopt) const;
  // Defined where the node type is complete: the children compare node by node.
  bool operator==(const PrintLegendTreeNode& other) const;
};

class PrintLegendTemplate;
using PrintLegendTemplatePtr = std::shared_ptr<const PrintLegendTemplate>;

// The fields of a template as given, before the template's rules are applied. The defaults
// are those of the standard legend, without its rows.
struct PrintLegendTemplateFields {
  QString title = QStringLiteral("图  例");
  int scaleDenominator = 60000;
  QList<PrintLegendItem> items = {};
  int columnCount = 2;
  double itemFontSize = 20;
  double itemLineHeight = 66;
  double symbolWidth = 120;
  quint32 borderColor = 0xFF1254FF;
  PrintLegendSourceMode sourceMode = PrintLegendSourceMode::manual;
  bool autoUpdate = false;
  bool currentExtentOnly = false;
  QList<PrintLegendTreeNode> treeNodes = {};
  bool hasManualEdits = false;
};

// The fields a copy replaces; unset ones are carried over.
struct PrintLegendTemplateChanges {
  std::optional<QString> title = std::nullopt;
  std::optional<int> scaleDenominator = std::nullopt;
  std::optional<QList<PrintLegendItem>> items = std::nullopt;
  std::optional<int> columnCount = std::nullopt;
  std::optional<double> itemFontSize = std::nullopt;
  std::optional<double> itemLineHeight = std::nullopt;
  std::optional<double> symbolWidth = std::nullopt;
  std::optional<quint32> borderColor = std::nullopt;
  std::optional<PrintLegendSourceMode> sourceMode = std::nullopt;
  std::optional<bool> autoUpdate = std::nullopt;
  std::optional<bool> currentExtentOnly = std::nullopt;
  std::optional<QList<PrintLegendTreeNode>> treeNodes = std::nullopt;
  std::optional<bool> hasManualEdits = std::nullopt;
};

class PrintLegendTemplate : public std::enable_shared_from_this<PrintLegendTemplate> {
  struct Key {};

public:
  static constexpr int kMinColumns = 1, kMaxColumns = 3;
  static constexpr double kMinFontSize = 14, kMaxFontSize = 28;
  static constexpr double kMinLineHeight = 48, kMaxLineHeight = 90;
  static constexpr double kMinSymbolWidth = 80, kMaxSymbolWidth = 180;

  // A template of the given fields, passed through the rules: columns 1..3, font size 14..28,
  // line height 48..90, symbol width 80..180, and a border colour without any alpha made
  // opaque black.
  static PrintLegendTemplatePtr create(PrintLegendTemplateFields fields = {});
  // The standard legend: the topographic symbols of the library in catalogue order, titled
  // "图  例", at 1：60000, two columns, manual.
  static PrintLegendTemplatePtr standardTopographic();

  PrintLegendTemplate(Key, PrintLegendTemplateFields fields);

  const QString& title() const { return _f.title; }
  int scaleDenominator() const { return _f.scaleDenominator; }
  const QList<PrintLegendItem>& items() const { return _f.items; }
  int columnCount() const { return _f.columnCount; }
  double itemFontSize() const { return _f.itemFontSize; }
  double itemLineHeight() const { return _f.itemLineHeight; }
  double symbolWidth() const { return _f.symbolWidth; }
  quint32 borderColor() const { return _f.borderColor; }
  PrintLegendSourceMode sourceMode() const { return _f.sourceMode; }
  // With visibleLayers and no manual edits the printed legend is regenerated from the map.
  bool autoUpdate() const { return _f.autoUpdate; }
  // The generator keeps only layers with a feature inside the current map extent.
  bool currentExtentOnly() const { return _f.currentExtentOnly; }
  // The grouping tree of a generated legend; empty for manual legends and after a reorder.
  const QList<PrintLegendTreeNode>& treeNodes() const { return _f.treeNodes; }
  // The rows were changed by hand since they were last generated.
  bool hasManualEdits() const { return _f.hasManualEdits; }
  const PrintLegendTemplateFields& fields() const { return _f; }

  // A copy with the given fields replaced, passed through the rules.
  PrintLegendTemplatePtr copyWith(const PrintLegendTemplateChanges& changes) const;
  // The visible rows, in order.
  QList<PrintLegendItem> visibleItems() const;
  // `treeNodes` when there are any, else the flat tree of all rows.
  QList<PrintLegendTreeNode> legendTree() const;

  // The hand edits. Each switches autoUpdate off and marks the legend as edited; a call that
  // does nothing (index out of range, a blank label, a move onto itself) returns this very
  // template.
  PrintLegendTemplatePtr renameItem(int index, const QString& label) const;
  PrintLegendTemplatePtr setItemVisible(int index, bool visible) const;
  // `to` counts positions before the row is taken out, as a reorderable list does: moving
  // row i to n puts it last. Drops the grouping tree.
  PrintLegendTemplatePtr moveItem(int from, int to) const;

  // "1：60000" (full-width colon).
  QString scaleRatioText() const;
  // "图上一厘米相当于实地600米": the ground metres of one map centimetre, one decimal when not
  // whole.
  QString centimeterGroundText() const;

private:
  PrintLegendTemplatePtr self() const { return shared_from_this(); }
  // One root "manual_legend" over every row; empty without rows.
  QList<PrintLegendTreeNode> _flatLegendTree() const;

  PrintLegendTemplateFields _f;
};

// The five texts over the legend's graphic scale bar: a subdivided left part of one unit, then
// three whole units to the right of "0".
struct PrintLegendScaleBarLabels {
  QString leftLabel;
  QString zeroLabel = QStringLiteral("0");
  QString oneUnitLabel;
  QString twoUnitLabel;
  QString threeUnitLabel;

  // The unit is a round length near 1/60 of the denominator in metres (one unit is about
  // 1.7 cm on paper); a denominator of 0 or less is taken as 60000.
  static PrintLegendScaleBarLabels fromScaleDenominator(int denominator);
  // 1, 2 or 5 times a power of ten near `metres`; 1000 for a value that is not positive.
  static double _niceDistance(double metres);
  // "200米", "1.5千米", "0.5米".
  static QString _formatDistance(double metres);

  bool operator==(const PrintLegendScaleBarLabels&) const = default;
};

}  // namespace terrakit
