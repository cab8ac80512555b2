// The coordinate system a polygon layer's areas are measured in: the picker flow, the two
// systems offered first and the copy of the layer's data with the new totals.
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

#include <algorithm>
#include <cmath>

namespace terrakit {

// Takes the middle of the Mercator bounds. Infinite bounds of opposite sign average to NaN, so
// they give nullopt instead of a meaningless longitude.
std::optional<double> MapViewState::_layerCenterLng(const MapLayer& layer) {
  if (!layer.data) return std::nullopt;
  const auto& b = layer.data->bounds;
  const double x = (b[0] + b[2]) / 2, y = (b[1] + b[3]) / 2;
  if (!std::isfinite(x) || !std::isfinite(y)) return std::nullopt;
  const double lng = mercatorToLngLat(x, y).x();
  if (!std::isfinite(lng)) return std::nullopt;
  return lng;
}

LayerCrsSpec MapViewState::_currentMeasurementCrsSpec(const MapLayer& layer) const {
  return _layerCrsCandidate(layer).toSpec();
}

// Built from the `original…` fields, not the current ones. With nullopt the dialog pins only the
// current system and marks no row as the original.
std::optional<LayerCrsSpec> MapViewState::_originalMeasurementCrsSpec(const MapLayer& layer) const {
  if (!layer.data) return std::nullopt;
  const LayerData& d = *layer.data;
  LayerCrsCandidate c;
  c.epsg = d.originalSourceEpsg;
  c.projected = d.originalSourceIsProjected;
  // A nameless system is labelled by its code, so 4490 gives "EPSG:4490".
  c.crsName = d.originalCrsName.isEmpty()
                  ? QStringLiteral("EPSG:") + QString::number(d.originalSourceEpsg)
                  : d.originalCrsName;
  c.recommendedAreaMode = d.originalRecommendedAreaMode;
  c.fallbackLng = _layerCenterLng(layer);
  if (!c.isUsable()) return std::nullopt;
  return c.toSpec();
}

// The returned future finishes only after the picker has closed and any chosen system has been
// applied, including a measurement that takes time. It is already finished when there is nothing
// to ask.
QFuture<void> MapViewState::_showLayerMeasurementCrsDialog(const std::shared_ptr<MapLayer>& layer) {
  if (!layer || !layer->data || !_host) return QtFuture::makeReadyFuture();
  if (!layer->data->isPolygon()) {
    messages().toast(QStringLiteral("当前图层不是面图层，无需设置面积坐标系"));
    return QtFuture::makeReadyFuture();
  }
  const LayerCrsSpec current = _currentMeasurementCrsSpec(*layer);
  const std::optional<LayerCrsSpec> loaded = _originalMeasurementCrsSpec(*layer);
  CrsPickerOptions options;
  options.title = QStringLiteral("设置面积坐标系");
  options.currentCode = current.epsg;
  // A layer without finite bounds uses the longitude at the centre of the view instead.
  options.centerLng = _layerCenterLng(*layer).value_or(mercatorToLngLat(_camera.focus()).x());
  // The loaded system goes in before the current one, which puts it at the top. When both have the
  // same code, the catalogue leaves out the repeat.
  if (loaded) options.pinnedSpecs << *loaded;
  options.pinnedSpecs << current;
  if (loaded) options.originalEpsg = loaded->epsg;

  Completer<void> done;
  whenFinished(showCrsPickerDialog(_host, options), this,
               [this, layer, done](const QFuture<std::optional<LayerCrsSpec>>& f) {
                 // Two kinds of nothing are merged here: a future without a result and a picker
                 // that was cancelled.
                 const std::optional<LayerCrsSpec> picked = resultOf(f).value_or(std::nullopt);
                 if (!picked || !_mounted) {
                   // `done` has to be completed on this path too, or whoever waits for the dialog
                   // would wait forever.
                   done.complete();
                   return;
                 }
                 whenFinished(_applyLayerMeasurementCrs(layer, *picked), this,
                              [done](const QFuture<void>&) { done.complete(); });
               });
  return done.future();
}

// Reuses the totals that are already known, measures only when one is missing, and hands both to
// `finish`, which swaps in a copy of the data carrying the new system.
QFuture<void> MapViewState::_applyLayerMeasurementCrs(const std::shared_ptr<MapLayer>& layer,
                                                      const LayerCrsSpec& crs) {
  if (!layer || !layer->data) return QtFuture::makeReadyFuture();
  // Held for the whole operation: it is the object to copy from, and comparing it with
  // `layer->data` later shows whether the geometry was replaced while measuring.
  const std::shared_ptr<LayerData> source = layer->data;
  // The ellipsoidal area does not depend on the system chosen, so a known total is carried over.
  const double keptGeodesic = source->geodesicAreaM2;
  // The planar total computed at loading holds again when the system chosen is the projected
  // one the file was read in.
  const double reusablePlanar =
      crs.projected && source->originalSourceIsProjected && source->originalSourceEpsg >= 1 &&
              source->originalSourceEpsg == crs.epsg && source->originalPlanarAreaM2 > 0
          ? source->originalPlanarAreaM2
          : 0.0;

  const auto finish = [this, layer, source, crs](double geodesic, double planar) {
    const bool onMap = std::any_of(layers().cbegin(), layers().cend(), [&](const LRefPtr& r) {
      return r->isVector() && r->layer() == layer;
    });
    // Removed or replaced meanwhile: the choice no longer applies to what is shown.
    if (!_mounted || !onMap || layer->data != source) return;
    // A new object is made because LayerData is not edited in place; the area caches of the layer,
    // keyed by the old object, then stop matching.
    auto data =
        std::make_shared<LayerData>(layerDataWithMeasurementCrs(*source, crs, geodesic, planar));
    setState([&] {
      layer->data = data;
      layers().markChanged(LayerChange::data);
    });
    // Comes after the swap, so that whatever reads `layer->data` from here on finds the new
    // totals.
    MapPreferences::instance().applyRecommendedAreaMode(data->recommendedAreaMode);
    _render->_clearEditAreaCache();
    _render->_pushStats();
    _render->_scheduleGpu();
    messages().success(QStringLiteral("已更新面积坐标系：") + crs.label);
  };

  // A projected system without a reusable planar total needs measuring even if the ellipsoidal
  // total is known; an unprojected one needs it only when that total is missing. Written as !(x >
  // 0), the test also treats NaN as missing.
  const bool measure = !(keptGeodesic > 0) || (crs.projected && !(reusablePlanar > 0));
  if (!measure) {
    finish(keptGeodesic, reusablePlanar);
    return QtFuture::makeReadyFuture();
  }
  Completer<void> done;
  whenFinished(_measureLayerAreaForCrs(*layer, crs), this,
               [finish, keptGeodesic, reusablePlanar, crs,
                done](const QFuture<EditableLayerAreaMetadata>& f) {
                 const std::optional<EditableLayerAreaMetadata> m = resultOf(f);
                 if (m) {
                   // Known totals win over measured ones: with 5000 kept and 5001 measured, 5000
                   // stays, so changing the system does not shift the ellipsoidal figure.
                   const double geodesic = keptGeodesic > 0 ? keptGeodesic : m->geodesicAreaM2;
                   const double planar =
                       crs.projected && !(reusablePlanar > 0) ? m->planarAreaM2 : reusablePlanar;
                   finish(geodesic, planar);
                 }
                 // Completed with or without a result; without one the layer keeps its data and
                 // system.
                 done.complete();
               });
  return done.future();
}

QFuture<EditableLayerAreaMetadata> MapViewState::_measureLayerAreaForCrs(const MapLayer& layer,
                                                                         const LayerCrsSpec& crs) {
  // Counts requests, including those for a layer without data.
  ++_measurementCrsMeasureCount;
  const std::shared_ptr<LayerData> data = layer.data;
  if (!data) return QtFuture::makeReadyFuture(EditableLayerAreaMetadata{});
  const LayerData& d = *data;
  // Fetched once for the whole layer and lent to each unpackFeature call.
  const Float64Array src = d.lngLatXY();
  QList<EditableFeature> features;
  features.reserve(d.featureCount);
  // The features are unpacked before the asynchronous work starts and then moved into it, so
  // replacing `layer.data` meanwhile does not change what is measured.
  for (int i = 0; i < d.featureCount; ++i) features << unpackFeature(d, i, d.attrsAt(i), &src);
  return computeEditableLayerAreaMetadataAsync(std::move(features), 256, crs.label, d.geometryType,
                                               crs.recommendedAreaMode, crs.epsg, crs.projected);
}

}  // namespace terrakit
