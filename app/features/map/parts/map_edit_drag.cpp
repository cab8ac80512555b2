// Edit gestures on the map: dragging features and vertices, the box selections and deleting
// the selection (part of MapEditPart).
#include "features/editing/edit_spatial_index.h"
#include "features/layers/map_layer.h"
#include "features/map/parts/map_edit_part.h"

namespace terrakit {

QList<int> MapEditPart::_featureIndicesIntersectingBounds(const MapLayer& layer,
                                                          const std::array<double, 4>& box) {
  if (!layer.data) return {};
  const std::shared_ptr<const EditSpatialIndex> index = _snapIndexCache.indexFor(layer.data);
  return index ? index->queryBounds(box[0], box[1], box[2], box[3]) : QList<int>{};
}

}  // namespace terrakit
