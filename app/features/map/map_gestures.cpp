/*
 * Turns pointer, scroll and scale events into camera changes, after offering most gestures to the
 * active tool. What a gesture must remember lies in the camera's MapGestureState: the start
 * handlers record scale, bearing and an anchor point, and the updates compute the view from those
 * start values rather than from the previous event. A mouse rotation takes precedence, and the
 * scale handlers do nothing while it runs. View changes in the updates go through the map's
 * setState and are followed by a request for a GPU frame.
 */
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

MapCamera& MapGestures::camera() const { return _map.camera(); }

MapGestureState& MapGestures::gesture() const { return _map.camera().gestures(); }

// Without an active tool nothing blocks rotation.
bool MapGestures::rotationBlocked() const {
  const MapTool* tool = _map.activeTool();
  return tool && !tool->allowsRotation();
}

MapToolPoint MapGestures::toolPoint(QPointF screen) const {
  return {screen, camera().screenToMercator(screen)};
}

// ---- Mouse rotation -------------------------------------------------------------------------

void MapGestures::onPointerDown(const MapPointerEvent& e) {
  // A rotation still running from an earlier press is ended first, so its change of bearing is
  // reported before new start values overwrite it.
  camera().finishMouseRotate();
  if (_isMouseRotateStart(e)) _beginMouseRotate(e);
}

bool MapGestures::_isMouseRotateStart(const MapPointerEvent& e) const {
  if (gesture().rotationLocked || rotationBlocked() || !e.mouse) return false;
  // The modifier may come from the tracked key state or from the event itself; either is enough.
  // The middle button needs none.
  const bool modifier = gesture().altDown || gesture().ctrlDown || e.altOrCtrl;
  if ((e.buttons & kPrimaryButton) && modifier) return true;
  return (e.buttons & kMiddleButton) != 0;
}

void MapGestures::_beginMouseRotate(const MapPointerEvent& e) {
  // Comes first because it stops a running move; the anchor and start bearing below must be read
  // from a view that stands still.
  camera().beginInteract();
  gesture().mouseRotating = true;
  gesture().mouseRotatePointer = e.pointer;
  gesture().mouseRotateButtons = e.buttons;
  gesture().mouseRotateStart = e.position;
  gesture().mouseRotateAnchor = camera().screenToMercator(e.position);
  gesture().startBearing = camera().bearing();
  gesture().pinchRotating = false;
  gesture().dragRotating = true;
}

void MapGestures::_updateMouseRotate(const MapPointerEvent& e) {
  if (!gesture().mouseRotating) return;
  // Catches a button let go without a matching end event: the next update shows it as up and ends
  // the rotation.
  if (_cancelMouseRotateIfButtonsReleased(e.buttons)) return;
  if (gesture().mouseRotatePointer != e.pointer) return;
  if (gesture().rotationLocked) {
    _map.setState([this] { camera().applyRotationLock(gesture().rotationLocked); });
    return;
  }
  camera().beginInteract();
  // Computed from the whole drag since the press, so snapping at one event does not add up over
  // the following ones.
  const double bearing = snapMapBearing(rotatedBearingFromScreenDrag(
      e.position, gesture().mouseRotateStart, camera().viewSize(), gesture().startBearing));
  // The point where the drag began keeps its map position.
  const QPointF focus =
      focusForAnchoredScreenPoint(gesture().mouseRotateAnchor, gesture().mouseRotateStart,
                                  camera().viewSize(), bearing, camera().scale());
  _map.setState([&] { camera().jumpTo({.focus = focus, .bearing = bearing}); });
  _map.render()._scheduleGpu();
}

bool MapGestures::_cancelMouseRotateIfButtonsReleased(int buttons) {
  if (!gesture().mouseRotating) return false;
  // The rotation lasts as long as the button that began it. If the middle button was down at the
  // start it decides, even when the primary one was down too.
  const bool middleStarted = (gesture().mouseRotateButtons & kMiddleButton) != 0;
  const bool released =
      middleStarted ? (buttons & kMiddleButton) == 0 : (buttons & kPrimaryButton) == 0;
  if (!released) return false;
  camera().finishMouseRotate();
  return true;
}

void MapGestures::_endMouseRotate(const MapPointerEvent& e) {
  if (gesture().mouseRotating && gesture().mouseRotatePointer == e.pointer)
    camera().finishMouseRotate();
}

// ---- Scroll and scale -------------------------------------------------------------------------

void MapGestures::onScroll(QPointF position, double scrollDy) {
  // Only the sign of scrollDy counts, so each event is one fixed step. Opposite steps cancel out
  // unless the scale reached a limit in between.
  camera().zoomAt(position, scrollDy < 0 ? kScrollZoomFactor : 1 / kScrollZoomFactor);
}

void MapGestures::onScaleStart(QPointF p, std::optional<QPointF> pointerDown) {
  if (gesture().mouseRotating) return;
  // The tool is asked about the point where the pointer went down, which may differ from p. When
  // it takes the press, no camera state is touched.
  if (pointerDown && beginToolGesture(*pointerDown)) return;
  camera().beginInteract();
  gesture().startScale = camera().scale();
  gesture().startBearing = camera().bearing();
  gesture().pinchRotating = false;
  gesture().pinchRotateBase = 0;
  // The map point under the fingers. Updates place it under the current focal point, which makes
  // one formula serve both panning and zooming.
  gesture().anchor = camera().screenToMercator(p);
  gesture().dragRotating =
      !gesture().rotationLocked && !rotationBlocked() && (gesture().altDown || gesture().ctrlDown);
  if (gesture().dragRotating) {
    const QSizeF s = camera().viewSize();
    // Angles are measured about the centre of the viewport, the point the map turns around in this
    // mode.
    gesture().dragRotateStartAngle = std::atan2(p.y() - s.height() / 2, p.x() - s.width() / 2);
  }
}

void MapGestures::onScaleUpdate(QPointF p, double scale, double rotation, int pointerCount) {
  if (gesture().mouseRotating) return;
  // Asked again on every update; as long as the tool declines, the camera moves.
  if (updateToolGesture(p)) return;
  if (gesture().rotationLocked && (gesture().dragRotating || gesture().pinchRotating)) {
    _map.setState([this] { camera().applyRotationLock(true); });
  }
  camera().beginInteract();
  const QSizeF size = camera().viewSize();
  if (gesture().dragRotating) {
    const double angle = std::atan2(p.y() - size.height() / 2, p.x() - size.width() / 2);
    // Dragging from straight right of the centre (angle 0) to straight below it (pi/2, since
    // screen y grows downwards) adds pi/2 to the start bearing, before snapping. Focus and scale
    // stay as they are.
    const double bearing =
        snapMapBearing(gesture().startBearing + (angle - gesture().dragRotateStartAngle));
    _map.setState([&] { camera().jumpTo({.bearing = bearing}); });
  } else {
    // The factor is relative to the start of the gesture: a start scale of 200 and a factor of 1.5
    // give 300, within the limits.
    const double k = std::clamp(gesture().startScale * scale, kMinMapScale, kMaxMapScale);
    double bearing = gesture().startBearing;
    if (!gesture().rotationLocked && pointerCount >= 2) {
      if (gesture().pinchRotating) {
        // If the threshold was crossed at 0.3 rad, a rotation of 0.35 turns the map by 0.05 before
        // snapping. The threshold is not tested again while pinchRotating stays set.
        bearing = snapMapBearing(gesture().startBearing + (rotation - gesture().pinchRotateBase));
      } else if (std::abs(rotation) >= kPinchRotateThreshold) {
        // From here on the map follows the fingers, without jumping by the threshold.
        gesture().pinchRotating = true;
        gesture().pinchRotateBase = rotation;
      }
    }
    // With the scale and bearing unchanged, a moving p gives a plain pan.
    const QPointF focus = focusForAnchoredScreenPoint(gesture().anchor, p, size, bearing, k);
    _map.setState([&] { camera().jumpTo({.focus = focus, .scale = k, .bearing = bearing}); });
  }
  _map.render()._scheduleGpu();
}

void MapGestures::onScaleEnd() {
  if (gesture().mouseRotating) return;
  // The tool had the gesture, so labels are not chosen again; the rotation modes are still cleared
  // so that they do not leak into the next gesture.
  if (endToolGesture()) {
    gesture().dragRotating = false;
    gesture().pinchRotating = false;
    return;
  }
  // Labels are placed for one bearing, so they are selected again after a turn. The difference is
  // normalised, so that equal directions a full turn apart do not count as one.
  if (gesture().dragRotating ||
      std::abs(normalizeMapBearing(camera().bearing() - gesture().startBearing)) > 1e-10) {
    _map.labels()._reselectLabels();
  }
  gesture().dragRotating = false;
  gesture().pinchRotating = false;
}

// ---- The active tool's share -------------------------------------------------------------------

bool MapGestures::beginToolGesture(QPointF p) {
  MapTool* tool = _map.activeTool();
  // False without a tool, which leaves the gesture to the camera.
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
  // The choice goes to the owner's callback or, without one, into the preferences. This happens
  // even when the early return below finds nothing to change in the camera.
  if (_map.params().onRotationLockedChanged) {
    _map.params().onRotationLockedChanged(locked);
  } else {
    MapPreferences::instance().setMapRotationLockedDefault(locked);
  }
  const bool anyRotation =
      gesture().mouseRotating || gesture().dragRotating || gesture().pinchRotating;
  // Locking again while a rotation is under way is still applied, since that rotation has to end.
  if (locked == gesture().rotationLocked && (!locked || !anyRotation)) return;
  // Before mounting, the lock is applied directly, without a state change of the map.
  if (!_map.mounted()) {
    camera().applyRotationLock(locked);
  } else {
    _map.setState([this, locked] { camera().applyRotationLock(locked); });
  }
}

void MapGestures::layoutViewport(QSizeF size) {
  size = QSizeF(std::max(0.0, size.width()), std::max(0.0, size.height()));
  if (size == camera().viewSize()) return;
  // Read before setViewSize replaces the old size. At the first layout no frames of an older size
  // exist, so there is nothing to wait for.
  const bool wasZero = camera().viewSize().isEmpty();
  camera().setViewSize(size);
  MapRenderPart& render = _map.render();
  if (!wasZero && render._readbackOutput) {
    // Read-back frames of the old size would be stretched; the renderer waits until the
    // size has settled.
    render._resizeSettling = true;
    _resizeTimer.start(kResizeSettleMs, [this] {
      // The timer can fire after the map has been disposed of or unmounted, so both are checked
      // before a frame is requested.
      if (_map.disposed()) return;
      _map.render()._resizeSettling = false;
      if (_map.mounted()) _map.render()._scheduleGpu();
    });
  }
  // Runs once control is back in the event loop, after the current layout call. With the map as
  // context object, Qt drops the call if the map is destroyed first.
  QTimer::singleShot(0, &_map, [map = &_map] {
    if (map->mounted()) map->render()._scheduleGpu();
  });
}

}  // namespace terrakit
