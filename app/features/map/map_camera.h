#pragma once
// The camera of the map: where the view looks (focus, scale, bearing), the viewport's size,
// the animated move from one view to another, the short interaction state the renderer draws
// cheaply during, and the bookkeeping of the gestures that turn and zoom the map.
//
// The camera paints nothing. What a move means for the screen around it (a repaint, a new GPU
// frame, labels placed again, the 3D viewer flying along) it asks of its hooks.
#include "core/app_animation.h"
#include "core/app_clock.h"
#include "features/viewport/map_view_transform.h"

#include <QObject>
#include <QPointF>
#include <QSizeF>

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <span>

namespace terrakit {

// What the pointer gestures remember between the events of one gesture. The gestures
// (map_gestures.cpp) keep it; the hub sets the lock and the modifier keys, the camera ends a
// mouse rotation and applies the lock.
struct MapGestureState {
  // The scale and bearing when the gesture began, and the Mercator point under its focal point.
  double startScale = 1;
  QPointF anchor{0, 0};
  double startBearing = 0;
  bool dragRotating = false;
  bool pinchRotating = false;
  bool mouseRotating = false;
  double dragRotateStartAngle = 0;
  double pinchRotateBase = 0;
  std::optional<int> mouseRotatePointer;
  int mouseRotateButtons = 0;
  QPointF mouseRotateStart{0, 0};
  QPointF mouseRotateAnchor{0, 0};
  bool rotationLocked = false;
  bool altDown = false;
  bool ctrlDown = false;
};

// Any of the three values of a view; those left empty keep their value.
struct MapCameraView {
  std::optional<QPointF> focus = std::nullopt;
  std::optional<double> scale = std::nullopt;
  std::optional<double> bearing = std::nullopt;
};

// What the screen around the camera does on its moves. Every member may stay empty.
struct MapCameraHooks {
  // Runs one change of the view as a state change of the screen (which repaints after it).
  std::function<void(const std::function<void()>&)> change;
  // A new frame is due: the view moved, or an interaction or a move ended.
  std::function<void()> frameDue;
  // A rotation ended with the bearing changed.
  std::function<void()> rotationSettled;
  // Takes an animated move instead of the camera (the 3D viewer flies there); true when it did.
  // `scale` is already clamped.
  std::function<bool(QPointF focus, double scale)> takeMove;
};

class MapCamera : public QObject {
  Q_OBJECT
public:
  explicit MapCamera(QObject* parent = nullptr);
  ~MapCamera() override;

  void setHooks(MapCameraHooks hooks) { _hooks = std::move(hooks); }

  // ---- The view ------------------------------------------------------------------------
  // The Mercator point at the centre of the viewport.
  QPointF focus() const { return _focus; }
  // Pixels per Mercator unit.
  double scale() const { return _scale; }
  // Radians, clockwise.
  double bearing() const { return _bearing; }
  // The viewport in logical pixels; empty until the map is laid out.
  QSizeF viewSize() const { return _viewSize; }
  MapViewport viewport() const { return {_focus, _scale, _bearing, _viewSize}; }

  // Sets the given values at once (no animation; a running move goes on from there).
  void jumpTo(const MapCameraView& view);
  void setViewSize(QSizeF size);

  QPointF screenToMercator(QPointF p) const { return viewport().toMercator(p); }
  QPointF mercatorToScreen(QPointF m) const { return viewport().toScreen(m); }
  QPointF lngLatToScreen(double lng, double lat) const;

  // ---- Moves ---------------------------------------------------------------------------
  // An animated move to `target` at `scale` (clamped) over 420 ms, the zoom even in log
  // scale; a move to where the view already is jumps. Non-finite targets are ignored.
  void easeTo(QPointF target, double scale);
  // Moves to show the Mercator box [x0, y0, x1, y1] (any corner order) at the current bearing;
  // false before the layout or for a box that is not four finite numbers.
  bool fitBounds(std::span<const double> box);
  // As fitBounds, for a data set just opened, which must be shown whatever the window does
  // meanwhile: asked before the layout, the fit is made at the first layout; while its move has
  // not landed, a new view size makes it again for that size. Any other move or interaction
  // drops it. False only for a box that is not four finite numbers.
  bool fitBoundsWhenShown(std::span<const double> box);
  // Fits the whole Web-Mercator world.
  void fitWorld();
  // Zooms by `factor` about the screen point `p`, which keeps its map position.
  void zoomAt(QPointF p, double factor);
  // Turns the map back to north; nothing when it already points north.
  void resetNorth();
  // Stops a move where it is.
  void stopAnimation();
  // A move is under way.
  bool animating() const { return _anim != nullptr; }
  // Frame interval of the moves (tests shorten it to land frames on exact times).
  int frameIntervalMs() const { return _frameIntervalMs; }
  void setFrameIntervalMs(int ms) { _frameIntervalMs = ms; }

  // ---- Interaction ---------------------------------------------------------------------
  // Marks interaction: stops a move where it is; 150 ms of quiet clears it.
  void beginInteract();
  // A gesture or a move is under way (the renderer draws cheaply meanwhile).
  bool interacting() const { return _interacting; }
  // Stops the quiet timer; the interaction flag stays as it is.
  void stopInteractTimer() { _interactTimer.stop(); }

  MapGestureState& gestures() { return _gestures; }
  const MapGestureState& gestures() const { return _gestures; }
  // Ends a mouse rotation (nothing when none runs).
  void finishMouseRotate();
  // Applies the rotation lock to the rotations under way.
  void applyRotationLock(bool locked);
  // The application lost the focus: modifiers held meanwhile are let go and every rotation
  // ends.
  void releaseGestures();

signals:
  // The focus, the scale, the bearing or the viewport's size changed.
  void viewportChanged();

private:
  friend struct MapCameraTestAccess;

  // Runs `fn` through the change hook (directly without one).
  void change(const std::function<void()>& fn);
  void frameDue();

  QPointF _focus{0, 0};
  double _scale = 100;
  double _bearing = 0;
  QSizeF _viewSize{0, 0};
  std::unique_ptr<AppAnimation> _anim;
  // The box of a fit for a data set just opened that has not been shown in full yet.
  std::optional<std::array<double, 4>> _fitToShow;
  bool _interacting = false;
  AppTimer _interactTimer;
  int _frameIntervalMs = AppAnimation::kDefaultFrameIntervalMs;
  MapGestureState _gestures;
  MapCameraHooks _hooks;
};

}  // namespace terrakit
