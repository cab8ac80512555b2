/*
 * Turns plain layer records into legend rows and a matching tree in one pass, then lays both over
 * a base template. A layer that is visible and passes the extent test adds its rows to a flat list
 * and one layer node to the tree. The two are tied by position only: an item node stores the index
 * its row got in the list, so row and node have to be added together. Flags such as autoUpdate
 * travel on with the base.
 */
#include "features/layout/print_legend_generator.h"

namespace terrakit {

namespace {

// The library symbol recorded in a generated row; the row itself is drawn with its swatch.
PrintLegendSymbolKind rowSymbol(CartographicGeometryKind kind) {
  // Mixed geometry leaves the switch for the return below; with no default label, compilers can
  // warn about a geometry kind that is not handled.
  switch (kind) {
    case CartographicGeometryKind::point:
      return PrintLegendSymbolKind::village;
    case CartographicGeometryKind::line:
      return PrintLegendSymbolKind::ruralRoad;
    case CartographicGeometryKind::polygon:
      return PrintLegendSymbolKind::cultivatedLand;
    case CartographicGeometryKind::mixed:
      break;
  }
  return PrintLegendSymbolKind::riverReservoir;
}

PrintLegendTreeNode itemNode(int rowIndex, const QString& label) {
  return PrintLegendTreeNode{QStringLiteral("legend_item_%1").arg(rowIndex),
                             PrintLegendTreeNodeType::item,
                             label,
                             true,
                             rowIndex,
                             {}};
}

}  // namespace

PrintLegendTemplatePtr PrintLegendGenerator::generate(const QList<PrintLegendLayerDraft>& layers,
                                                      const PrintLegendTemplate& base,
                                                      const std::optional<QRectF>& currentExtent) {
  QList<PrintLegendItem> rows;
  QList<PrintLegendTreeNode> layerNodes;
  for (const PrintLegendLayerDraft& layer : layers) {
    if (!layer.visible) continue;
    if (base.currentExtentOnly() && !_intersectsCurrentExtent(layer, currentExtent)) continue;
    const PrintLegendSymbolKind symbol = rowSymbol(layer.geometryKind);
    QList<PrintLegendTreeNode> children;
    if (layer.classes.isEmpty()) {
      const int row = int(rows.size());
      rows.append(PrintLegendItem{
          layer.name, symbol,
          PrintLegendLayerStyle{layer.geometryKind, layer.fillArgb, layer.strokeArgb}, true});
      children.append(itemNode(row, layer.name));
    } else {
      for (const PrintLegendClassDraft& cls : layer.classes) {
        const int row = int(rows.size());
        // Class "A" of layer "Roads" gives the row "Roads - A" but the tree node "A", which
        // already sits under its layer. The fill is the class colour, the outline the layer's.
        rows.append(PrintLegendItem{
            layer.name + QStringLiteral(" - ") + cls.label, symbol,
            PrintLegendLayerStyle{layer.geometryKind, cls.argb, layer.strokeArgb}, true});
        children.append(itemNode(row, cls.label));
      }
    }
    // Ids count the layer nodes kept so far, not the input: if the first of three layers is
    // skipped, the others still get legend_layer_0 and legend_layer_1.
    layerNodes.append(_treeNodeForLayer(layer, int(layerNodes.size()), std::move(children)));
  }
  // An empty list still counts as set, so with no layer left the base's old rows and tree are
  // cleared, not carried over.
  return base.copyWith({.items = std::move(rows),
                        .sourceMode = PrintLegendSourceMode::visibleLayers,
                        .treeNodes = std::move(layerNodes),
                        .hasManualEdits = false});
}

bool PrintLegendGenerator::_intersectsCurrentExtent(const PrintLegendLayerDraft& layer,
                                                    const std::optional<QRectF>& extent) {
  if (!extent || layer.featureBounds.isEmpty()) return true;
  const double el = extent->left(), et = extent->top();
  const double er = extent->right(), eb = extent->bottom();
  for (const QRectF& b : layer.featureBounds) {
    const double bl = b.left(), bt = b.top(), br = b.right(), bb = b.bottom();
    // Strict comparisons miss a mere touch. With an extent from 0 to 10 on both axes, a point at
    // (0, 5) fails here but passes boxCornerInExtent; one at (10, 5) fails all three tests.
    const bool overlaps = el < br && er > bl && et < bb && eb > bt;
    const bool extentCornerInBox = bl <= el && el < br && bt <= et && et < bb;
    // A point feature is a box of no size: this is what lets it count.
    const bool boxCornerInExtent = el <= bl && bl < er && et <= bt && bt < eb;
    if (overlaps || extentCornerInBox || boxCornerInExtent) return true;
  }
  return false;
}

PrintLegendTreeNode PrintLegendGenerator::_treeNodeForLayer(const PrintLegendLayerDraft& layer,
                                                            int layerIndex,
                                                            QList<PrintLegendTreeNode> children) {
  bool anyVisible = false;
  for (const PrintLegendTreeNode& child : children) anyVisible = anyVisible || child.visible;
  return PrintLegendTreeNode{QStringLiteral("legend_layer_%1").arg(layerIndex),
                             PrintLegendTreeNodeType::layer,
                             layer.name,
                             anyVisible,
                             std::nullopt,
                             std::move(children)};
}

}  // namespace terrakit
