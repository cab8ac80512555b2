#include "features/map/map_gestures.h"

#include <QTimer>

#include <algorithm>
#include <cmath>

#include "features/map/map_stats.h"
#include "features/map/map_tool.h"
#include "features/map/map_view_state.h"
#include "features/map/parts/map_label_part.h"
#include "features/map/parts/map_render_part.h"
#include "features/viewport/map_view_transform.h"

namespace terrakit {

MapGestures::MapGestures(MapViewState& map) : _map(map) {}

bool MapGestures::rotationBlocked() const {
  const MapTool* tool = _map.activeTool();
  return tool && !tool->allowsRotation();
}

MapToolPoint MapGestures::toolPoint(QPointF screen) const {
  return {screen, _map._screenToMercator(screen)};
}

// ---- Mouse rotation -------------------------------------------------------------------------

void MapGestures::onPointerDown(const MapPointerEvent& e) {
  _map._finishMouseRotate();
  if (_isMouseRotateStart(e)) _beginMouseRotate(e);
}

bool MapGestures::_isMouseRotateStart(const MapPointerEvent& e) const {
  if (_map._rotationLocked || rotationBlocked() || !e.mouse) return false;
  const bool modifier = _map._altDown || _map._ctrlDown || e.altOrCtrl;
  if ((e.buttons & kPrimaryButton) && modifier) return true;
  return (e.buttons & kMiddleButton) != 0;
}

void MapGestures::_beginMouseRotate(const MapPointerEvent& e) {
  _map._beginInteract();
  _map._mouseRotating = true;
  _map._mouseRotatePointer = e.pointer;
  _map._mouseRotateButtons = e.buttons;
  _map._mouseRotateStart = e.position;
  _map._mouseRotateAnchor = _map._screenToMercator(e.position);
  _map._gestureStartBearing = _map._bearing;
  _map._pinchRotating = false;
  _map._dragRotating = true;
}

void MapGestures::_updateMouseRotate(const MapPointerEvent& e) {
  if (!_map._mouseRotating) return;
  if (_cancelMouseRotateIfButtonsReleased(e.buttons)) return;
  if (_map._mouseRotatePointer != e.pointer) return;
  if (_map._rotationLocked) {
    _map.setState([this] { _map._applyRotationLockState(_map._rotationLocked); });
    return;
  }
  _map._beginInteract();
  const double bearing = snapMapBearing(rotatedBearingFromScreenDrag(
      e.position, _map._mouseRotateStart, _map._viewSize, _map._gestureStartBearing));
  // The point where the drag began keeps its map position.
  const QPointF focus = focusForAnchoredScreenPoint(_map._mouseRotateAnchor, _map._mouseRotateStart,
                                                    _map._viewSize, bearing, _map._scale);
  _map.setState([&] {
    _map._bearing = bearing;
    _map._focus = focus;
  });
  _map.render()._scheduleGpu();
}

bool MapGestures::_cancelMouseRotateIfButtonsReleased(int buttons) {
  if (!_map._mouseRotating) return false;
  const bool middleStarted = (_map._mouseRotateButtons & kMiddleButton) != 0;
  const bool released =
      middleStarted ? (buttons & kMiddleButton) == 0 : (buttons & kPrimaryButton) == 0;
  if (!released) return false;
  _map._finishMouseRotate();
  return true;
}

void MapGestures::_endMouseRotate(const MapPointerEvent& e) {
  if (_map._mouseRotating && _map._mouseRotatePointer == e.pointer) _map._finishMouseRotate();
}

// ---- Scroll and scale -------------------------------------------------------------------------

void MapGestures::onScroll(QPointF position, double scrollDy) {
  _map._zoomAt(position, scrollDy < 0 ? kScrollZoomFactor : 1 / kScrollZoomFactor);
}

void MapGestures::onScaleStart(QPointF p, std::optional<QPointF> pointerDown) {
  if (_map._mouseRotating) return;
  if (pointerDown && beginToolGesture(*pointerDown)) return;
  _map._beginInteract();
  _map._gestureStartScale = _map._scale;
  _map._gestureStartBearing = _map._bearing;
  _map._pinchRotating = false;
  _map._pinchRotateBase = 0;
  _map._gestureAnchor = _map._screenToMercator(p);
  _map._dragRotating =
      !_map._rotationLocked && !rotationBlocked() && (_map._altDown || _map._ctrlDown);
  if (_map._dragRotating) {
    const QSizeF s = _map._viewSize;
    _map._dragRotateStartAngle = std::atan2(p.y() - s.height() / 2, p.x() - s.width() / 2);
  }
}

void MapGestures::onScaleUpdate(QPointF p, double scale, double rotation, int pointerCount) {
  if (_map._mouseRotating) return;
  if (updateToolGesture(p)) return;
  if (_map._rotationLocked && (_map._dragRotating || _map._pinchRotating)) {
    _map.setState([this] { _map._applyRotationLockState(true); });
  }
  _map._beginInteract();
  const QSizeF size = _map._viewSize;
  if (_map._dragRotating) {
    const double angle = std::atan2(p.y() - size.height() / 2, p.x() - size.width() / 2);
    const double bearing =
        snapMapBearing(_map._gestureStartBearing + (angle - _map._dragRotateStartAngle));
    _map.setState([&] { _map._bearing = bearing; });
  } else {
    const double k = std::clamp(_map._gestureStartScale * scale, kMinMapScale, kMaxMapScale);
    double bearing = _map._gestureStartBearing;
    if (!_map._rotationLocked && pointerCount >= 2) {
      if (_map._pinchRotating) {
        bearing = snapMapBearing(_map._gestureStartBearing + (rotation - _map._pinchRotateBase));
      } else if (std::abs(rotation) >= kPinchRotateThreshold) {
        // From here on the map follows the fingers, without jumping by the threshold.
        _map._pinchRotating = true;
        _map._pinchRotateBase = rotation;
      }
    }
    const QPointF focus = focusForAnchoredScreenPoint(_map._gestureAnchor, p, size, bearing, k);
    _map.setState([&] {
      _map._scale = k;
      _map._bearing = bearing;
      _map._focus = focus;
    });
  }
  _map.render()._scheduleGpu();
}

void MapGestures::onScaleEnd() {
  if (_map._mouseRotating) return;
  if (endToolGesture()) {
    _map._dragRotating = false;
    _map._pinchRotating = false;
    return;
  }
  if (_map._dragRotating ||
      std::abs(normalizeMapBearing(_map._bearing - _map._gestureStartBearing)) > 1e-10) {
    _map.labels()._reselectLabels();
  }
  _map._dragRotating = false;
  _map._pinchRotating = false;
}

// ---- The active tool's share -------------------------------------------------------------------

bool MapGestures::beginToolGesture(QPointF p) {
  MapTool* tool = _map.activeTool();
  return tool && tool->pointerPress(toolPoint(p));
}

bool MapGestures::updateToolGesture(QPointF p) {
  MapTool* tool = _map.activeTool();
  return tool && tool->pointerMove(toolPoint(p));
}

bool MapGestures::endToolGesture() {
  MapTool* tool = _map.activeTool();
  return tool && tool->pointerRelease();
}

// ---- Secondary tap and long press -------------------------------------------------------------

void MapGestures::onSecondaryTapUp(QPointF position) {
  if (MapTool* tool = _map.activeTool()) tool->secondaryTap(toolPoint(position));
}

void MapGestures::onLongPressEnd(QPointF position) {
  if (MapTool* tool = _map.activeTool()) tool->longPressEnd(toolPoint(position));
}

bool MapGestures::longPressCanFinish() const {
  const MapTool* tool = _map.activeTool();
  return tool && tool->wantsLongPress();
}

// ---- Rotation lock and viewport ---------------------------------------------------------------

void MapGestures::_setRotationLocked(bool locked) {
  if (_map.params().onRotationLockedChanged) {
    _map.params().onRotationLockedChanged(locked);
  } else {
    MapPreferences::instance().setMapRotationLockedDefault(locked);
  }
  const bool anyRotation = _map._mouseRotating || _map._dragRotating || _map._pinchRotating;
  if (locked == _map._rotationLocked && (!locked || !anyRotation)) return;
  if (!_map.mounted()) {
    _map._applyRotationLockState(locked);
  } else {
    _map.setState([this, locked] { _map._applyRotationLockState(locked); });
  }
}

void MapGestures::layoutViewport(QSizeF size) {
  size = QSizeF(std::max(0.0, size.width()), std::max(0.0, size.height()));
  if (size == _map._viewSize) return;
  const bool wasZero = _map._viewSize.isEmpty();
  _map._viewSize = size;
  MapRenderPart& render = _map.render();
  if (!wasZero && render._readbackOutput) {
    // Read-back frames of the old size would be stretched; the renderer waits until the
    // size has settled.
    render._resizeSettling = true;
    _map._resizeTimer.start(kResizeSettleMs, [this] {
      _map.render()._resizeSettling = false;
      if (_map.mounted()) _map.render()._scheduleGpu();
    });
  }
  QTimer::singleShot(0, &_map, [map = &_map] {
    if (map->mounted()) map->render()._scheduleGpu();
  });
}

}  // namespace terrakit
