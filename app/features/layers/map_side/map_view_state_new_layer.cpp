// The new-layer command of the map view: an empty sketch polygon layer whose CRS follows the
// user's preference, put on top and opened in the editor with the polygon tool.
#include "features/map/map_view_state.h"

#include "core/async/when_finished.h"
#include "features/editing/edit_session.h"
#include "features/editing/map_side/map_edit_part.h"
#include "features/layers/layer_geojson.h"
#include "features/layers/map_crs.h"
#include "features/layers/map_layer.h"
#include "features/map/map_stats.h"
#include "features/map/parts/map_render_part.h"

namespace terrakit {

LayerCrsCandidate MapViewState::_layerCrsCandidate(const MapLayer& layer) const {
  LayerCrsCandidate c;
  if (!layer.data) return c;
  const LayerData& d = *layer.data;
  c.epsg = int(d.epsg);
  c.projected = d.sourceIsProjected;
  c.crsName = d.crsName;
  c.recommendedAreaMode = d.recommendedAreaMode;
  if (d.vertexCount() > 0) {
    c.fallbackLng =
        mercatorToLngLat((d.bounds[0] + d.bounds[2]) / 2, (d.bounds[1] + d.bounds[3]) / 2).x();
  }
  return c;
}

LayerCrsSpec MapViewState::_resolveNewLayerCrsSpec() const {
  QList<LayerCrsCandidate> selected;
  for (const LRefPtr& ref : _layerList.selectedEntries()) {
    if (ref->isVector()) selected << _layerCrsCandidate(*ref->layer());
  }
  std::optional<LayerCrsCandidate> active;
  if (layers().active() && layers().active()->isVector())
    active = _layerCrsCandidate(*layers().active()->layer());
  const MapPreferences& prefs = MapPreferences::instance();
  const double centerLng = mercatorToLngLat(_camera.focus()).x();
  return resolveNewLayerCrs(active, prefs.newLayerManualEpsg().value(),
                            prefs.newLayerCrsMode().value(), selected, centerLng);
}

QFuture<void> MapViewState::_newLayer() {
  const LayerCrsSpec crs = _resolveNewLayerCrsSpec();
  const QString id = _newLayerId();
  // Numbered with the layer counter that loaded data sets share, so the name matches the
  // palette colour it gets: after two loads the first sketch layer is number 3.
  const int seq = _layerList.takeLayerSeq();
  const QString name = QStringLiteral("勾绘图层 %1").arg(seq + 1);
  const QColor color = vectorLayerPaletteColor(seq);
  auto data = std::make_shared<LayerData>(buildPolygonLayerData(crs));
  // No source path: the layer counts as new, unsaved work and stays out of the recent lists.
  auto layer = std::make_shared<MapLayer>(id, name, color, data);
  setState([&] { _layerList.insertOnTop(LRef::vector(layer)); });
  layers().markChanged(LayerChange::added);
  _syncUnsavedWork();
  MapPreferences::instance().applyRecommendedAreaMode(data->recommendedAreaMode);
  _render->_pushStats();

  Completer<void> done;
  whenFinished(_edit->_enterEdit(layer), this, [this, done](const QFuture<void>&) {
    if (_mounted && _edit->hasSession()) _edit->_setEditMode(EditMode::createPolygon);
    done.complete();
  });
  return done.future();
}

}  // namespace terrakit
