// The hub's side of the camera: what its moves mean for the map screen (a repaint, a GPU
// frame, labels placed again, the 3D viewer flying along), fits to a layer and the centre of
// a feature.
#include "features/layers/layer_data.h"
#include "features/layers/map_layer.h"
#include "features/map/map_terrain_3d.h"
#include "features/map/map_view_state.h"
#include "features/map/parts/map_label_part.h"
#include "features/map/parts/map_render_part.h"

namespace terrakit {

namespace {

constexpr double kEarthRadiusM = 6378137.0;
// Distance of the 3D camera that shows the same ground extent as the 2D view.
constexpr double kTerrainDistanceFactor = 0.82842712;

}  // namespace

void MapViewState::wireCamera() {
  MapCameraHooks hooks;
  hooks.change = [this](const std::function<void()>& fn) { setState(fn); };
  hooks.frameDue = [this] { _render->_scheduleGpu(); };
  hooks.rotationSettled = [this] { _labels->_reselectLabels(); };
  // In 3D the 2D view jumps and the terrain camera flies to the same ground extent.
  hooks.takeMove = [this](QPointF target, double k1) {
    if (!_terrain3DView->terrain3DOn()) return false;
    setState([&] { _camera.jumpTo({.focus = target, .scale = k1}); });
    const double h = _camera.viewSize().height();
    if (h > 0 && k1 > 0) {
      _terrain3DView->_flyTo3D(target.x() * kEarthRadiusM, target.y() * kEarthRadiusM,
                               h * (kEarthRadiusM / k1) / kTerrainDistanceFactor);
    }
    return true;
  };
  _camera.setHooks(std::move(hooks));
}

std::optional<QPointF> MapViewState::featureCenter(const QString& layerId, int index) const {
  const LRefPtr ref = _layerList.byId(layerId);
  if (!ref || !ref->isVector() || !ref->layer()->data) return std::nullopt;
  const Float32Array& b = ref->layer()->data->featureBboxes;
  if (index < 0 || qsizetype(4) * index + 3 >= b.size()) return std::nullopt;
  const qsizetype o = qsizetype(4) * index;
  return mercatorToLngLat((double(b[o]) + b[o + 2]) / 2, (double(b[o + 1]) + b[o + 3]) / 2);
}

bool MapViewState::_fitLayer(const MapLayer& layer) {
  if (!layer.data) return false;
  return _camera.fitBounds(layer.data->bounds);
}

}  // namespace terrakit
