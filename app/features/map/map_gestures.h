#pragma once
// The pointer gestures of the map canvas over the map view's state: pan and pinch zoom,
// rotation by a two-finger twist, by a dragged mouse (middle button, or primary with Alt or
// Control) or by a one-pointer drag with Alt or Control, scroll-wheel zoom, the rotation lock
// and the viewport's size. The canvas widget turns Qt's events into these calls.
#include "core/app_clock.h"

#include <QPointF>
#include <QSizeF>

#include <optional>

namespace terrakit {

class MapCamera;
class MapViewState;
struct MapGestureState;
struct MapToolPoint;

// A pointer event as the gestures see it.
struct MapPointerEvent {
  int pointer = 0;
  QPointF position;  // local to the map area
  int buttons = 0;   // MapGestures::kPrimaryButton | …
  bool mouse = true;
  bool altOrCtrl = false;  // Alt or Control held according to the event itself
};

class MapGestures {
public:
  static constexpr int kPrimaryButton = 0x01;
  static constexpr int kSecondaryButton = 0x02;
  static constexpr int kMiddleButton = 0x04;
  // A two-pointer twist starts rotating the map from this angle on (radians).
  static constexpr double kPinchRotateThreshold = 0.035;
  static constexpr double kScrollZoomFactor = 1.15;
  static constexpr int kResizeSettleMs = 250;

  explicit MapGestures(MapViewState& map);
  MapGestures(const MapGestures&) = delete;
  MapGestures& operator=(const MapGestures&) = delete;

  // Raw pointer events.
  void onPointerDown(const MapPointerEvent& e);
  void onPointerMove(const MapPointerEvent& e) { _updateMouseRotate(e); }
  void onPointerUp(const MapPointerEvent& e) { _endMouseRotate(e); }

  bool _isMouseRotateStart(const MapPointerEvent& e) const;
  void _beginMouseRotate(const MapPointerEvent& e);
  void _updateMouseRotate(const MapPointerEvent& e);
  // Finishes a mouse rotation whose button is no longer held; true when it did.
  bool _cancelMouseRotateIfButtonsReleased(int buttons);
  void _endMouseRotate(const MapPointerEvent& e);

  // A scroll event; `scrollDy` < 0 scrolls up (content moves down) and zooms in, anything
  // else (a horizontal-only scroll too) zooms out.
  void onScroll(QPointF position, double scrollDy);

  // The scale gesture: one pointer pans, two zoom and may rotate. `scale` and `rotation`
  // (radians, clockwise) are relative to the gesture's start. A one-pointer drag gives where
  // its pointer went down as `pointerDown`: the active tool may take the drag from there (box
  // selections, feature and vertex drags) before the map pans.
  void onScaleStart(QPointF focal, std::optional<QPointF> pointerDown = std::nullopt);
  void onScaleUpdate(QPointF focal, double scale, double rotation, int pointerCount);
  void onScaleEnd();

  // A secondary tap (right click) and the end of a long press, for the active tool (a sketch
  // finishes where they happen).
  void onSecondaryTapUp(QPointF position);
  void onLongPressEnd(QPointF position);
  // Whether a long press would finish something now (the canvas only watches for one then).
  bool longPressCanFinish() const;

  // Stores the lock as the map preference and applies it to the running gestures.
  void _setRotationLocked(bool locked);

  // The layout gave the map area this size.
  void layoutViewport(QSizeF size);

private:
  MapCamera& camera() const;
  // What the gestures remember between events; written here only.
  MapGestureState& gesture() const;
  // The active tool keeps the map from turning (an edit session is open).
  bool rotationBlocked() const;
  MapToolPoint toolPoint(QPointF screen) const;
  // The active tool's share of the scale gesture: true when it took the start, the update or
  // the end.
  bool beginToolGesture(QPointF p);
  bool updateToolGesture(QPointF p);
  bool endToolGesture();

  MapViewState& _map;
  // Holds read-back rendering off until the map area's size has settled.
  AppTimer _resizeTimer;
};

}  // namespace terrakit
