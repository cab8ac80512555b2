// The view and the camera of the map view: conversions with the current view, fits, the
// animated move, zoom about a point and north reset.
#include "features/layers/layer_data.h"
#include "features/layers/map_layer.h"
#include "features/map/map_terrain_3d.h"
#include "features/map/map_view_state.h"
#include "features/map/parts/map_label_part.h"
#include "features/map/parts/map_raster_part.h"
#include "features/map/parts/map_render_part.h"

#include <cmath>

namespace terrakit {

namespace {

constexpr qint64 kCameraAnimationMs = 420;
constexpr double kEarthRadiusM = 6378137.0;
// Distance of the 3D camera that shows the same ground extent as the 2D view.
constexpr double kTerrainDistanceFactor = 0.82842712;
constexpr double kWorldLat = 85.051129;

}  // namespace

QPointF MapViewState::_screenToMercator(QPointF p) const { return viewport().toMercator(p); }

QPointF MapViewState::_mercatorToScreen(QPointF m) const { return viewport().toScreen(m); }

QPointF MapViewState::_lngLatToScreen(double lng, double lat) const {
  const QPointF m = lngLatToMercator(lng, lat);
  const double dx = m.x() - _focus.x();
  const double dy = m.y() - _focus.y();
  const double c = std::cos(_bearing);
  const double s = std::sin(_bearing);
  return {_viewSize.width() / 2 + _scale * (dx * c + dy * s),
          _viewSize.height() / 2 + _scale * (dx * s - dy * c)};
}

std::optional<QPointF> MapViewState::featureCenter(const QString& layerId, int index) const {
  const LRefPtr ref = _refById(layerId);
  if (!ref || !ref->isVector() || !ref->layer()->data) return std::nullopt;
  const Float32Array& b = ref->layer()->data->featureBboxes;
  if (index < 0 || qsizetype(4) * index + 3 >= b.size()) return std::nullopt;
  const qsizetype o = qsizetype(4) * index;
  return mercatorToLngLat((double(b[o]) + b[o + 2]) / 2, (double(b[o + 1]) + b[o + 3]) / 2);
}

bool MapViewState::_fitBounds(std::span<const double> box) {
  if (_viewSize.isEmpty()) return false;  // not laid out yet
  const std::optional<MercatorRect> r = fitReadyMercatorBounds(box);
  if (!r) return false;
  const double k = clampMapScale(fitScaleForMercatorBounds(*r, _viewSize, _bearing));
  _animateCamera(r->center(), k);
  return true;
}

bool MapViewState::_fitLayer(const MapLayer& layer) {
  if (!layer.data) return false;
  return _fitBounds(layer.data->bounds);
}

void MapViewState::_fitWorld() {
  const QPointF sw = lngLatToMercator(-180, -kWorldLat);
  const QPointF ne = lngLatToMercator(180, kWorldLat);
  const double box[4] = {sw.x(), sw.y(), ne.x(), ne.y()};
  _fitBounds(box);
}

void MapViewState::_animateCamera(QPointF target, double scale) {
  if (!std::isfinite(target.x()) || !std::isfinite(target.y()) || std::isnan(scale)) return;
  const double k1 = clampMapScale(scale);

  if (_terrain3DView->terrain3DOn()) {
    setState([&] {
      _focus = target;
      _scale = k1;
    });
    const double h = _viewSize.height();
    if (h > 0 && k1 > 0) {
      _terrain3DView->_flyTo3D(target.x() * kEarthRadiusM, target.y() * kEarthRadiusM,
                               h * (kEarthRadiusM / k1) / kTerrainDistanceFactor);
    }
    return;
  }

  _stopCameraAnimation();

  const QPointF d = target - _focus;
  if (std::hypot(d.x(), d.y()) < 1e-9 && std::abs(_scale - k1) / k1 < 0.001) {
    setState([&] {
      _focus = target;
      _scale = k1;
    });
    _render->_scheduleGpu();
    return;
  }

  // The zoom moves evenly in log scale, so equal times give equal zoom ratios.
  const QPointF f0 = _focus;
  const double l0 = std::log(_scale);
  const double l1 = std::log(k1);
  _interacting = true;
  auto onTick = [this, f0, target, l0, l1](double t) {
    setState([&] {
      _focus = f0 + (target - f0) * t;
      _scale = std::exp(l0 + (l1 - l0) * t);
    });
    _render->_scheduleGpu();
  };
  auto owned =
      std::make_unique<AppAnimation>(kCameraAnimationMs, QEasingCurve(QEasingCurve::InOutCubic),
                                     onTick, nullptr, nullptr, _frameIntervalMs);
  AppAnimation* anim = owned.get();
  owned->setOnDone([this, anim] {
    _interacting = false;
    _render->_scheduleGpu();
    // Dropped here unless a newer move has replaced it.
    if (_cameraAnim.get() == anim) _cameraAnim.reset();
  });
  _cameraAnim = std::move(owned);
  _cameraAnim->start();
}

void MapViewState::_stopCameraAnimation() {
  if (!_cameraAnim) return;
  _cameraAnim->stop();
  _cameraAnim.reset();
}

void MapViewState::_zoomAt(QPointF p, double factor) {
  _beginInteract();
  const QPointF m0 = _screenToMercator(p);
  setState([&] { _scale = clampMapScale(_scale * factor); });
  const QPointF m1 = _screenToMercator(p);
  setState([&] { _focus += m0 - m1; });
  _render->_scheduleGpu();
}

void MapViewState::_resetNorth() {
  if (isMapBearingZero(_bearing)) return;
  setState([this] { _bearing = 0; });
  _render->_scheduleGpu();
  _labels->_reselectLabels();
}

}  // namespace terrakit
