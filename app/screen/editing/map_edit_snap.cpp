// Snapping of the map's pointer positions for feature editing (part of MapEditPart).
#include "features/editing/edit_session.h"
#include "features/layers/map_layer.h"
#include "features/map/map_view_state.h"
#include "features/map/parts/map_render_part.h"
#include "screen/editing/map_edit_part.h"

namespace terrakit {

QList<SnapLayerCandidates> MapEditPart::_snapLayerCandidates(QPointF p) {
  const double scale = _map.camera().scale();
  const double r = scale > 0 ? _snapConfig.tolerance / scale : 0;
  QList<SnapLayerCandidates> out;
  for (const LRefPtr& ref : std::as_const(_map.layers())) {
    if (!ref->isVector() || !ref->visible()) continue;
    const std::shared_ptr<MapLayer>& layer = ref->layer();
    if (!layer) continue;
    if (_editSession && _editSession->layer == layer) {
      // The session is shared by the closure: a lookup walked after the session closed still
      // reads the features it was made for.
      std::shared_ptr<EditSession> session = _editSession;
      QList<int> near =
          session->workingCandidatesForBounds(p.x() - r, p.y() - r, p.x() + r, p.y() + r);
      // Features being dragged snap without what the pointer drags.
      auto dragged = std::make_shared<const QHash<int, EditableFeature>>(_dragSnapShapes());
      out << SnapLayerCandidates::working(
          std::move(near), [session, dragged](int i) -> const EditableFeature& {
            const auto it = dragged->constFind(i);
            return it != dragged->cend() ? *it : session->working[i];
          });
      continue;
    }
    if (!layer->data) continue;
    std::shared_ptr<const LayerData> data = layer->data;
    out << SnapLayerCandidates::packed(data, layer->data->srcXY, _snapIndexCache.indexFor(data));
  }
  return out;
}

std::optional<SnapResult> MapEditPart::_snapAt(QPointF p) {
  if (!_snapConfig.enabled || !(_map.camera().scale() > 0)) return std::nullopt;
  return snapWithCandidates(p, _snapLayerCandidates(p), _snapConfig, _map.camera().scale());
}

QPointF MapEditPart::_applySnap(QPointF p) {
  const std::optional<SnapResult> snap = _snapAt(p);
  MapRenderPart& render = _map.render();
  if (render._hoverSnap != snap) _map.setState([&] { render._hoverSnap = snap; });
  return snap ? snap->point : p;
}

}  // namespace terrakit
