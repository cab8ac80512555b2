// The bridge's feature selection and highlight on vector layers.
#include "features/map_ops/agent_bridge_part.h"

#include "features/layers/map_layer.h"
#include "features/map/map_view_state.h"
#include "features/map/parts/map_render_part.h"

#include <algorithm>

namespace terrakit {

namespace {

// The indices that name features of the layer, in the given order.
QList<int> validIndices(const MapLayer& layer, const QList<int>& indices) {
  const int n = layer.data ? layer.data->featureCount : 0;
  QList<int> kept;
  for (int i : indices) {
    if (i >= 0 && i < n) kept << i;
  }
  return kept;
}

}  // namespace

bool AgentBridgePart::highlightFeatures(const QString& id, const QList<int>& indices) {
  const std::shared_ptr<MapLayer> layer = _vectorById(id);
  if (!layer) return false;
  const QList<int> kept = validIndices(*layer, indices);
  if (kept.isEmpty()) return false;

  // The box over the features whose box is stored.
  const Float32Array& boxes = layer->data->featureBboxes;
  std::optional<MapRenderPart::MercBox> box;
  for (int i : kept) {
    if (qsizetype(4) * i + 3 >= boxes.size()) continue;
    const MapRenderPart::MercBox b{boxes[4 * i], boxes[4 * i + 1], boxes[4 * i + 2],
                                   boxes[4 * i + 3]};
    box = MapRenderPart::_unionBoundsMerc(box, b);
  }

  _map.setState([&] {
    _map.selection().setHighlight(layer, kept);
    // One feature is also the selected one; several are only shown.
    if (kept.size() == 1) _map.selection().selectFeature(layer, kept.first());
  });
  _map.render()._pushStats();
  if (box) _map._fitBounds(*box);
  return true;
}

int AgentBridgePart::selectFeatures(const QString& id, const QList<int>& indices) {
  const std::shared_ptr<MapLayer> layer = _vectorById(id);
  if (!layer) return 0;
  QList<int> kept = validIndices(*layer, indices);
  std::sort(kept.begin(), kept.end());
  kept.erase(std::unique(kept.begin(), kept.end()), kept.end());
  if (kept.isEmpty()) return 0;
  _map.setState([&] {
    _map.selection().selectFeatures(layer, kept, kept.first());
    _map.layers().selectOnly(layer->id);
  });
  _map.render()._pushStats();
  return int(kept.size());
}

int AgentBridgePart::clearSelection() {
  const FeatureSelection& selection = _map.selection();
  if (selection.ids().isEmpty() && !selection.layer()) return 0;
  // The old box, so that the 3D view redraws the draped highlight where it was.
  const std::optional<MapRenderPart::MercBox> before = _map.render()._selectionBoundsMerc();
  const int count = int(selection.ids().size());
  _map.setState([&] { _map.selection().clear(); });
  _map.render()._pushStats();
  _map.render()._bumpSelectionHighlight(before);
  return count;
}

void AgentBridgePart::_clearSelectionForLayer(const MapLayer& layer) {
  _map.selection().clearOn(layer);
}

}  // namespace terrakit
