/*
 * Changes the coordinate system a polygon layer's area is measured in. The dialog pins the system
 * recorded at loading and the present one, then hands the pick to applyLayerMeasurementCrs, which
 * keeps the area totals that still hold and has the features measured when one is lacking. The
 * outcome is a new LayerData swapped into the layer, never an edit of the old one, so the data
 * pointer taken at the start shows after a wait whether the layer has changed. Callbacks look at
 * the map's mounted state before they open the next step or write.
 */
#include "screen/layers/layer_measurement_crs.h"

#include "core/async/when_finished.h"
#include "features/editing/editable_feature.h"
#include "features/layers/layer_areas.h"
#include "features/layers/map_crs.h"
#include "features/layers/map_crs_picker.h"
#include "features/layers/map_layer.h"
#include "features/map/map_stats.h"
#include "features/map/map_view_state.h"
#include "features/map/parts/map_panels_part.h"
#include "features/map/parts/map_render_part.h"
#include "screen/layers/new_layer.h"

#include <algorithm>
#include <cmath>

namespace terrakit {

std::optional<double> layerCenterLng(const MapLayer& layer) {
  if (!layer.data) return std::nullopt;
  const auto& b = layer.data->bounds;
  const double x = (b[0] + b[2]) / 2, y = (b[1] + b[3]) / 2;
  // One infinite or NaN bound spoils the midpoint: bounds still running from +inf to -inf add up
  // to NaN. The caller then gets no longitude and picks its own fallback.
  if (!std::isfinite(x) || !std::isfinite(y)) return std::nullopt;
  const double lng = mercatorToLngLat(x, y).x();
  if (!std::isfinite(lng)) return std::nullopt;
  return lng;
}

LayerCrsSpec currentMeasurementCrsSpec(const MapViewState& map, const MapLayer& layer) {
  return layerCrsCandidate(map, layer).toSpec();
}

// Built from the values kept from loading, so a system chosen later does not alter it. Empty when
// those values make no usable candidate.
std::optional<LayerCrsSpec> originalMeasurementCrsSpec(const MapViewState&, const MapLayer& layer) {
  if (!layer.data) return std::nullopt;
  const LayerData& d = *layer.data;
  LayerCrsCandidate c;
  c.epsg = d.originalSourceEpsg;
  c.projected = d.originalSourceIsProjected;
  // A system recorded without a name is shown by its code: 4547 gives "EPSG:4547".
  c.crsName = d.originalCrsName.isEmpty()
                  ? QStringLiteral("EPSG:") + QString::number(d.originalSourceEpsg)
                  : d.originalCrsName;
  c.recommendedAreaMode = d.originalRecommendedAreaMode;
  c.fallbackLng = layerCenterLng(layer);
  if (!c.isUsable()) return std::nullopt;
  return c.toSpec();
}

// The future completes the same way after a refusal, a cancelled dialog or an applied choice, so a
// caller cannot tell them apart from it.
QFuture<void> showLayerMeasurementCrsDialog(MapViewState& map,
                                            const std::shared_ptr<MapLayer>& layer) {
  if (!layer || !layer->data || !map.host()) return QtFuture::makeReadyFuture();
  if (!layer->data->isPolygon()) {
    map.messages().toast(QStringLiteral("当前图层不是面图层，无需设置面积坐标系"));
    return QtFuture::makeReadyFuture();
  }
  const LayerCrsSpec current = currentMeasurementCrsSpec(map, *layer);
  const std::optional<LayerCrsSpec> loaded = originalMeasurementCrsSpec(map, *layer);
  CrsPickerOptions options;
  options.title = QStringLiteral("设置面积坐标系");
  options.currentCode = current.epsg;
  // A layer without a finite centre falls back to the longitude the camera is focused on.
  options.centerLng = layerCenterLng(*layer).value_or(mercatorToLngLat(map.camera().focus()).x());
  if (loaded) options.pinnedSpecs << *loaded;
  options.pinnedSpecs << current;
  if (loaded) options.originalEpsg = loaded->epsg;

  Completer<void> done;
  whenFinished(showCrsPickerDialog(map.host(), options), &map,
               [&map, layer, done](const QFuture<std::optional<LayerCrsSpec>>& f) {
                 // A dialog that failed and one closed without a choice both end up empty here.
                 const std::optional<LayerCrsSpec> picked = resultOf(f).value_or(std::nullopt);
                 if (!picked || !map.mounted()) {
                   done.complete();
                   return;
                 }
                 whenFinished(applyLayerMeasurementCrs(map, layer, *picked), &map,
                              [done](const QFuture<void>&) { done.complete(); });
               });
  return done.future();
}

// Completes without an error even when nothing was applied.
QFuture<void> applyLayerMeasurementCrs(MapViewState& map, const std::shared_ptr<MapLayer>& layer,
                                       const LayerCrsSpec& crs) {
  if (!layer || !layer->data) return QtFuture::makeReadyFuture();
  const std::shared_ptr<LayerData> source = layer->data;
  // Kept whichever system is chosen: only the planar total depends on the projection.
  const double keptGeodesic = source->geodesicAreaM2;
  // The planar total computed at loading holds again when the system chosen is the projected
  // one the file was read in.
  const double reusablePlanar =
      crs.projected && source->originalSourceIsProjected && source->originalSourceEpsg >= 1 &&
              source->originalSourceEpsg == crs.epsg && source->originalPlanarAreaM2 > 0
          ? source->originalPlanarAreaM2
          : 0.0;

  // Shared by both paths below: called at once when both totals are at hand, or after the
  // measuring.
  const auto finish = [&map, layer, source, crs](double geodesic, double planar) {
    const bool onMap =
        std::any_of(map.layers().cbegin(), map.layers().cend(),
                    [&](const LRefPtr& r) { return r->isVector() && r->layer() == layer; });
    // Removed or replaced meanwhile: the choice no longer applies to what is shown.
    if (!map.mounted() || !onMap || layer->data != source) return;
    // Copied from the old data before the state change, which then only has to swap the pointer.
    auto data =
        std::make_shared<LayerData>(layerDataWithMeasurementCrs(*source, crs, geodesic, planar));
    map.setState([&] {
      layer->data = data;
      map.layers().markChanged(LayerChange::data);
    });
    MapPreferences::instance().applyRecommendedAreaMode(data->recommendedAreaMode);
    map.render()._clearEditAreaCache();
    map.render()._pushStats();
    map.render()._scheduleGpu();
    map.messages().success(QStringLiteral("已更新面积坐标系：") + crs.label);
  };

  // A geographic system needs no planar total, so a kept geodesic one is enough; a projected
  // system other than the file's has a reusable total of 0 and is measured. Written as !(x > 0) so
  // that NaN counts as lacking too.
  const bool measure = !(keptGeodesic > 0) || (crs.projected && !(reusablePlanar > 0));
  if (!measure) {
    finish(keptGeodesic, reusablePlanar);
    return QtFuture::makeReadyFuture();
  }
  Completer<void> done;
  whenFinished(measureLayerAreaForCrs(map, *layer, crs), &map,
               [finish, keptGeodesic, reusablePlanar, crs,
                done](const QFuture<EditableLayerAreaMetadata>& f) {
                 const std::optional<EditableLayerAreaMetadata> m = resultOf(f);
                 // A failed measurement leaves the layer as it was, with no success message.
                 if (m) {
                   const double geodesic = keptGeodesic > 0 ? keptGeodesic : m->geodesicAreaM2;
                   // For a geographic system the reusable total is 0, and that 0 is what gets
                   // stored.
                   const double planar =
                       crs.projected && !(reusablePlanar > 0) ? m->planarAreaM2 : reusablePlanar;
                   finish(geodesic, planar);
                 }
                 done.complete();
               });
  return done.future();
}

QFuture<EditableLayerAreaMetadata> measureLayerAreaForCrs(MapViewState& map, const MapLayer& layer,
                                                          const LayerCrsSpec& crs) {
  map._countMeasurementCrsMeasure();
  // Holding the pointer keeps this data alive through the loop.
  const std::shared_ptr<LayerData> data = layer.data;
  if (!data) return QtFuture::makeReadyFuture(EditableLayerAreaMetadata{});
  const LayerData& d = *data;
  const Float64Array src = d.lngLatXY();
  QList<EditableFeature> features;
  features.reserve(d.featureCount);
  // The coordinates are fetched once above and lent to each call, and the features are unpacked
  // here before the asynchronous work takes them over.
  for (int i = 0; i < d.featureCount; ++i) features << unpackFeature(d, i, d.attrsAt(i), &src);
  return computeEditableLayerAreaMetadataAsync(std::move(features), 256, crs.label, d.geometryType,
                                               crs.recommendedAreaMode, crs.epsg, crs.projected);
}

}  // namespace terrakit
