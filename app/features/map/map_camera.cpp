/*
 * Holds the map's view and changes it by jumps, animated moves and zooms, telling the surrounding
 * screen through hooks and listeners through viewportChanged. View changes end in jumpTo, reached
 * from animations, zooms and resets through the change hook. The fits compute a centre and scale
 * and hand them to easeTo, which replaces a running move. A fit for newly opened data is also
 * remembered in _fitToShow, so that setViewSize can make it again until it lands or another move
 * drops it.
 */
#include "features/map/map_camera.h"

#include "features/layers/layer_data.h"

#include <QEasingCurve>

#include <cmath>

namespace terrakit {

namespace {

constexpr qint64 kCameraAnimationMs = 420;
constexpr qint64 kInteractQuietMs = 150;
// The latitude at which Web Mercator's y equals its x at longitude 180, so the world is a square.
constexpr double kWorldLat = 85.051129;

// QPointF and QSizeF compare fuzzily; a view that moved by a hair has moved.
bool samePoint(QPointF a, QPointF b) { return a.x() == b.x() && a.y() == b.y(); }
bool sameSize(QSizeF a, QSizeF b) { return a.width() == b.width() && a.height() == b.height(); }

}  // namespace

MapCamera::MapCamera(QObject* parent) : QObject(parent) {}

MapCamera::~MapCamera() = default;

// The hook must run fn before it returns: callers pass lambdas that capture locals by reference,
// and zoomAt reads the new scale straight afterwards.
void MapCamera::change(const std::function<void()>& fn) {
  if (_hooks.change) {
    _hooks.change(fn);
  } else {
    fn();
  }
}

void MapCamera::frameDue() {
  if (_hooks.frameDue) _hooks.frameDue();
}

void MapCamera::jumpTo(const MapCameraView& view) {
  bool moved = false;
  if (view.focus && !samePoint(*view.focus, _focus)) {
    _focus = *view.focus;
    moved = true;
  }
  if (view.scale && *view.scale != _scale) {
    _scale = *view.scale;
    moved = true;
  }
  if (view.bearing && *view.bearing != _bearing) {
    _bearing = *view.bearing;
    moved = true;
  }
  // Sent once, after the values are in place, so a listener never sees a new focus with an old
  // scale.
  if (moved) emit viewportChanged();
}

void MapCamera::setViewSize(QSizeF size) {
  if (sameSize(size, _viewSize)) return;
  _viewSize = size;
  emit viewportChanged();
  if (_fitToShow && !_viewSize.isEmpty()) {
    // Copied because the new move resets _fitToShow, which a span into it would not survive.
    const std::array<double, 4> box = *_fitToShow;
    fitBoundsWhenShown(box);
  }
}

// Mercator y grows upwards and screen y downwards, hence the minus. With a bearing of pi/2 and a
// scale of 100, a point one unit north of the focus lands 100 px right of the centre.
QPointF MapCamera::lngLatToScreen(double lng, double lat) const {
  const QPointF m = lngLatToMercator(lng, lat);
  const double dx = m.x() - _focus.x();
  const double dy = m.y() - _focus.y();
  const double c = std::cos(_bearing);
  const double s = std::sin(_bearing);
  return {_viewSize.width() / 2 + _scale * (dx * c + dy * s),
          _viewSize.height() / 2 + _scale * (dx * s - dy * c)};
}

// ---- Moves -------------------------------------------------------------------------------

void MapCamera::easeTo(QPointF target, double scale) {
  if (!std::isfinite(target.x()) || !std::isfinite(target.y()) || std::isnan(scale)) return;
  const double k1 = clampMapScale(scale);
  if (_hooks.takeMove && _hooks.takeMove(target, k1)) return;

  stopAnimation();

  const QPointF d = target - _focus;
  // Too small a change to animate: with the same centre, going from 1000 to 1000.5 is about 0.0005
  // of the scale and jumps.
  if (std::hypot(d.x(), d.y()) < 1e-9 && std::abs(_scale - k1) / k1 < 0.001) {
    change([&] { jumpTo({.focus = target, .scale = k1}); });
    frameDue();
    return;
  }

  // The zoom moves evenly in log scale, so equal times give equal zoom ratios.
  const QPointF f0 = _focus;
  // From 100 to 400, t = 0.5 gives 200, not 250.
  const double l0 = std::log(_scale);
  const double l1 = std::log(k1);
  _interacting = true;
  auto onTick = [this, f0, target, l0, l1](double t) {
    change(
        [&] { jumpTo({.focus = f0 + (target - f0) * t, .scale = std::exp(l0 + (l1 - l0) * t)}); });
    frameDue();
  };
  auto owned =
      std::make_unique<AppAnimation>(kCameraAnimationMs, QEasingCurve(QEasingCurve::InOutCubic),
                                     onTick, nullptr, nullptr, _frameIntervalMs);
  AppAnimation* anim = owned.get();
  // Set after construction because the callback needs the animation's own address to tell whether
  // it is still the current one. The flag is cleared before frameDue, so that the last frame is
  // not drawn as an interaction.
  owned->setOnDone([this, anim] {
    _interacting = false;
    frameDue();
    // Dropped here unless a newer move has replaced it.
    if (_anim.get() == anim) {
      _anim.reset();
      _fitToShow.reset();  // shown in full
    }
  });
  _anim = std::move(owned);
  _anim->start();
}

bool MapCamera::fitBounds(std::span<const double> box) {
  if (_viewSize.isEmpty()) return false;  // not laid out yet
  const std::optional<MercatorRect> r = fitReadyMercatorBounds(box);
  if (!r) return false;
  easeTo(r->center(), clampMapScale(fitScaleForMercatorBounds(*r, _viewSize, _bearing)));
  return true;
}

bool MapCamera::fitBoundsWhenShown(std::span<const double> box) {
  // Checked before box is indexed or stored, so a remembered fit has four finite numbers.
  if (!fitReadyMercatorBounds(box)) return false;
  const std::array<double, 4> corners{box[0], box[1], box[2], box[3]};
  if (_viewSize.isEmpty()) {
    _fitToShow = corners;  // made at the first layout
    return true;
  }
  // This comes before the box is stored, since easeTo calls stopAnimation, which clears
  // _fitToShow.
  fitBounds(corners);
  // Kept until the move lands; a move that jumped (or went to the 3D view) has landed.
  if (_anim) _fitToShow = corners;
  return true;
}

void MapCamera::fitWorld() {
  const QPointF sw = lngLatToMercator(-180, -kWorldLat);
  const QPointF ne = lngLatToMercator(180, kWorldLat);
  const double box[4] = {sw.x(), sw.y(), ne.x(), ne.y()};
  fitBounds(box);
}

void MapCamera::zoomAt(QPointF p, double factor) {
  beginInteract();
  // Taken after beginInteract has stopped any move. With bearing 0, scale 100 and p 100 px right
  // of the centre, m0 lies 1 unit from the focus; after doubling, m1 lies 0.5 away, so the focus
  // moves 0.5 right and p keeps its place.
  const QPointF m0 = screenToMercator(p);
  change([&] { jumpTo({.scale = clampMapScale(_scale * factor)}); });
  const QPointF m1 = screenToMercator(p);
  change([&] { jumpTo({.focus = _focus + (m0 - m1)}); });
  frameDue();
}

void MapCamera::resetNorth() {
  if (isMapBearingZero(_bearing)) return;
  change([this] { jumpTo({.bearing = 0.0}); });
  frameDue();
  if (_hooks.rotationSettled) _hooks.rotationSettled();
}

void MapCamera::stopAnimation() {
  // Cleared even when nothing is moving, because a fit may still be waiting for the first layout.
  _fitToShow.reset();
  if (!_anim) return;
  _anim->stop();
  _anim.reset();
}

// ---- Interaction -------------------------------------------------------------------------

void MapCamera::beginInteract() {
  stopAnimation();
  _interacting = true;
  _interactTimer.start(kInteractQuietMs, [this] {
    _interacting = false;
    frameDue();
  });
}

void MapCamera::finishMouseRotate() {
  MapGestureState& g = _gestures;
  if (!g.mouseRotating) return;
  // The normalised difference makes a full turn count as no change. The hook runs while the
  // gesture state is still set.
  if (std::abs(normalizeMapBearing(_bearing - g.startBearing)) > 1e-10 && _hooks.rotationSettled) {
    _hooks.rotationSettled();
  }
  g.mouseRotating = false;
  g.mouseRotatePointer.reset();
  g.mouseRotateButtons = 0;
  g.dragRotating = false;
}

void MapCamera::applyRotationLock(bool locked) {
  MapGestureState& g = _gestures;
  const MapRotationGestureModes m =
      mapRotationGestureModesAfterLock(g.mouseRotating, g.dragRotating, locked, g.pinchRotating);
  g.rotationLocked = locked;
  g.mouseRotating = m.mouseRotating;
  g.dragRotating = m.dragRotating;
  g.pinchRotating = m.pinchRotating;
  if (!g.mouseRotating) {
    g.mouseRotatePointer.reset();
    g.mouseRotateButtons = 0;
  }
  if (!g.pinchRotating) g.pinchRotateBase = 0;
}

void MapCamera::releaseGestures() {
  _gestures.altDown = false;
  _gestures.ctrlDown = false;
  finishMouseRotate();
  _gestures.dragRotating = false;
  _gestures.pinchRotating = false;
}

}  // namespace terrakit
