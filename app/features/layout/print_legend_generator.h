#pragma once
// Builds a legend from the vector layers of the open map: one row per visible layer, or one
// row per class of a classified layer, each with the layer's own colours, grouped in a tree
// under their layers. The map hands its layers over as plain records, so the generator knows
// nothing of the map itself.
#include "features/layout/print_legend_model.h"

#include <QList>
#include <QRectF>
#include <QString>

#include <optional>

namespace terrakit {

// One class of a classified layer: the class value and its colour.
struct PrintLegendClassDraft {
  QString label;
  quint32 argb = 0;

  bool operator==(const PrintLegendClassDraft&) const = default;
};

// One vector layer of the map, as the generator needs it.
struct PrintLegendLayerDraft {
  QString name;
  CartographicGeometryKind geometryKind = CartographicGeometryKind::polygon;
  quint32 fillArgb = 0;
  std::optional<quint32> strokeArgb;
  bool visible = true;
  // The boxes of the features shown, in Mercator (left/top the smallest x/y); empty unless the
  // extent filter is on.
  QList<QRectF> featureBounds;
  QList<PrintLegendClassDraft> classes;

  bool operator==(const PrintLegendLayerDraft&) const = default;
};

class PrintLegendGenerator {
public:
  // A copy of `base` in the visible-layers source with rows and tree built from `layers` in
  // the given order; hidden layers are left out, and with the base's currentExtentOnly so is
  // every layer without a feature in `currentExtent`. Title, scale, sizes, colours and the two
  // flags come from the base; the new legend has no manual edits.
  static PrintLegendTemplatePtr generate(const QList<PrintLegendLayerDraft>& layers,
                                         const PrintLegendTemplate& base,
                                         const std::optional<QRectF>& currentExtent);

private:
  // True without an extent, for a layer without feature boxes, or when a box overlaps the
  // extent or has its top-left corner inside it (left and top edges count, right and bottom
  // do not), or the extent's top-left corner lies in a box.
  static bool _intersectsCurrentExtent(const PrintLegendLayerDraft& layer,
                                       const std::optional<QRectF>& extent);
  static PrintLegendTreeNode _treeNodeForLayer(const PrintLegendLayerDraft& layer, int layerIndex,
                                               QList<PrintLegendTreeNode> children);
};

}  // namespace terrakit
