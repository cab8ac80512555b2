/*
 * Creates an empty polygon layer and opens it for drawing. What is known of the active and the
 * selected vector layers is reduced to candidates, which together with the stored preferences and
 * the longitude under the camera's focus settle the coordinate system. The layer then enters the
 * shared list before the edit session is requested, and the polygon tool is chosen only after that
 * request has finished.
 */
#include "screen/layers/new_layer.h"

#include "core/async/when_finished.h"
#include "features/editing/edit_session.h"
#include "features/layers/layer_geojson.h"
#include "features/layers/map_crs.h"
#include "features/layers/map_layer.h"
#include "features/map/map_stats.h"
#include "features/map/map_view_state.h"
#include "features/map/parts/map_render_part.h"
#include "screen/editing/map_edit_part.h"

namespace terrakit {

LayerCrsCandidate layerCrsCandidate(const MapViewState&, const MapLayer& layer) {
  LayerCrsCandidate c;
  // Without data the candidate keeps its defaults, so the caller can add it without a check.
  if (!layer.data) return c;
  const LayerData& d = *layer.data;
  c.epsg = int(d.epsg);
  c.projected = d.sourceIsProjected;
  c.crsName = d.crsName;
  c.recommendedAreaMode = d.recommendedAreaMode;
  // An empty layer has no extent to take a centre from, so the fallback longitude stays at its
  // default. The bounds are in Mercator, hence the conversion of their midpoint.
  if (d.vertexCount() > 0) {
    c.fallbackLng =
        mercatorToLngLat((d.bounds[0] + d.bounds[2]) / 2, (d.bounds[1] + d.bounds[3]) / 2).x();
  }
  return c;
}

LayerCrsSpec resolveNewLayerCrsSpec(const MapViewState& map) {
  QList<LayerCrsCandidate> selected;
  for (const LRefPtr& ref : map.layers().selectedEntries()) {
    if (ref->isVector()) selected << layerCrsCandidate(map, *ref->layer());
  }
  std::optional<LayerCrsCandidate> active;
  if (map.layers().active() && map.layers().active()->isVector())
    active = layerCrsCandidate(map, *map.layers().active()->layer());
  const MapPreferences& prefs = MapPreferences::instance();
  const double centerLng = mercatorToLngLat(map.camera().focus()).x();
  return resolveNewLayerCrs(active, prefs.newLayerManualEpsg().value(),
                            prefs.newLayerCrsMode().value(), selected, centerLng);
}

QFuture<void> newSketchLayer(MapViewState& map) {
  const LayerCrsSpec crs = resolveNewLayerCrsSpec(map);
  const QString id = map._newLayerId();
  // Numbered with the layer counter that loaded data sets share, so the name matches the
  // palette colour it gets: after two loads the first sketch layer is number 3.
  const int seq = map.layers().takeLayerSeq();
  const QString name = QStringLiteral("勾绘图层 %1").arg(seq + 1);
  const QColor color = vectorLayerPaletteColor(seq);
  auto data = std::make_shared<LayerData>(buildPolygonLayerData(crs));
  // No source path: the layer counts as new, unsaved work and stays out of the recent lists.
  auto layer = std::make_shared<MapLayer>(id, name, color, data);
  map.setState([&] { map.layers().insertOnTop(LRef::vector(layer)); });
  map.layers().markChanged(LayerChange::added);
  map._syncUnsavedWork();
  MapPreferences::instance().applyRecommendedAreaMode(data->recommendedAreaMode);
  map.render()._pushStats();

  Completer<void> done;
  // The returned future completes even when no session came about; the tool is switched only if
  // the map is still there and a session exists.
  whenFinished(map.edit()._enterEdit(layer), &map, [&map, done](const QFuture<void>&) {
    if (map.mounted() && map.edit().hasSession()) map.edit()._setEditMode(EditMode::createPolygon);
    done.complete();
  });
  return done.future();
}

}  // namespace terrakit
