// Taps while editing and the sketch: a tap goes to the tool of the session's mode; drawing the
// sketch with snapping, points by typed distance and angle, and finishing it (part of MapEditPart).
#include <cmath>

#include "core/async/when_finished.h"
#include "features/editing/boundary_edit.h"
#include "features/editing/edit_commands.h"
#include "features/editing/edit_session.h"
#include "features/editing/precise_sketch.h"
#include "features/editing/precise_sketch_dialog.h"
#include "features/layers/layer_data.h"
#include "features/map/map_view_state.h"
#include "features/map/parts/map_panels_part.h"
#include "features/map/parts/map_render_part.h"
#include "screen/editing/map_edit_part.h"
#include "screen/editing/tools/edit_tool.h"

namespace terrakit {

namespace {

// Screen pixels, divided by the camera scale at each use, so the spacing looks the same at any
// zoom: at a scale of 1000 pixels per Mercator unit it is 0.002 units.
constexpr double kFinishPixels = 2;

}  // namespace

// Picks from the session's working features. The current scale goes along with the position, and
// without a session nothing is picked.
std::optional<int> MapEditPart::_pickWorkingFeature(QPointF p) {
  if (!_editSession) return std::nullopt;
  return pickWorkingFeature(*_editSession, p, _map.camera().scale());
}

// Needs an open session, since _editSession is used unchecked. The points become a single ring,
// and the feature enters through a command passed to apply instead of being written into the
// working list directly.
void MapEditPart::_addNewFeature(const QList<QPointF>& points, const QString& geometryType) {
  EditRing ring;
  for (const QPointF& q : points) ring << EditPoint(q);
  _editSession->apply(
      std::make_unique<AddFeatureCmd>(EditableFeature(geometryType, {ring}, {false}, {})));
}

// Rebuilds the screen position from the Mercator one, so the tool gets both forms of the same tap.
// The result is the tool's own answer on whether it used the tap.
bool MapEditPart::_onEditTap(QPointF p) {
  if (!_editSession) return false;
  return _toolFor(_editSession->mode).tap({_map.camera().mercatorToScreen(p), p});
}

// Turns the snap tolerance from pixels into Mercator units. The fixed 1e-7 stands in for a scale
// of zero or below, where the division would be meaningless.
double MapEditPart::_editToleranceMerc() const {
  return _map.camera().scale() > 0 ? _snapConfig.tolerance / _map.camera().scale() : 1e-7;
}

// Returns true once a boundary path was found, even if the spacing test drops all its points.
// Callers then must not add q themselves; on false nothing has changed and they add the point
// their own way.
bool MapEditPart::_appendTracedSketchPath(QPointF q) {
  if (!_editSession || !_edgeTracing || _sketchPoints.isEmpty()) return false;
  const std::optional<QList<QPointF>> path =
      traceEditableBoundaryPath(*_editSession, _sketchPoints.last(), q, _editToleranceMerc());
  if (!path || path->size() < 2) return false;
  // The path starts at the last point's foot on the boundary and ends at q's.
  const double m = kFinishPixels / std::max(_map.camera().scale(), 1e-9);
  _map.setState([&] {
    // Starts at 1 because the path's first point is the foot of the last sketch point. Distances
    // are taken to the last point of the growing sketch, so a run of close vertices is thinned
    // against the last one kept. Comparing squares avoids a root.
    for (qsizetype i = 1; i < path->size(); ++i) {
      const QPointF p = path->at(i);
      const QPointF d = p - _sketchPoints.last();
      if (d.x() * d.x() + d.y() * d.y() > m * m) _sketchPoints << p;
    }
  });
  return true;
}

void MapEditPart::_appendEditSketchPoint(QPointF q) {
  if (_appendTracedSketchPath(q)) return;
  _map.setState([&] { _sketchPoints << q; });
}

// Tracing is tried first, as for an ordinary point. Otherwise sketchWithFinishPoint gets the
// tolerance and decides on the point; a list of unchanged length counts as nothing added and
// causes no state change.
void MapEditPart::_appendSketchFinishPoint(QPointF q) {
  if (_appendTracedSketchPath(q)) return;
  const double tol = kFinishPixels / std::max(_map.camera().scale(), 1e-9);
  const QList<QPointF> next = sketchWithFinishPoint(_sketchPoints, q, tol);
  if (next.size() != _sketchPoints.size()) _map.setState([&] { _sketchPoints = next; });
}

// While an operation is running the request is refused and the sketch is left as it is. Otherwise
// the mode's tool decides what finishing means, with or without a last point.
void MapEditPart::_finishEditSketch(std::optional<QPointF> finishPoint) {
  if (!_editSession) return;
  if (_editBusy) {
    _busyRefusal();
    return;
  }
  _toolFor(_editSession->mode).finishSketch(finishPoint);
}

// Needs an open session. An auxiliary sketch is stored as a LineString whatever the session's
// geometry type is.
void MapEditPart::_addSketchFeature(bool auxiliary) {
  EditSession& s = *_editSession;
  _map.setState([&] {
    _addNewFeature(_sketchPoints, auxiliary ? QStringLiteral("LineString") : s.geometryType);
    // A buffer guide line is drawn by the overlay, not the feed.
    if (!auxiliary) _map.layers().markChanged(LayerChange::editSession);
    // Must come after _addNewFeature, which reads this same list by reference; clearing first
    // would create a feature without points.
    _sketchPoints.clear();
  });
  _map.render()._pushStats();
  if (!auxiliary) _map.render()._scheduleGpu();
}

bool MapEditPart::_sketchGestureCanFinish() const {
  return _editSession && _isSketchMode(_editSession->mode);
}

// The gesture delivers a raw screen position, so a sketch mode snaps it here before it can become
// the last point. Other modes pass the plain map position on.
void MapEditPart::_finishSketchFromGesture(QPointF screen) {
  if (!_editSession) return;
  QPointF p = _map.camera().screenToMercator(screen);
  if (_isSketchMode(_editSession->mode)) p = _applySnap(p);
  _finishEditSketch(p);
}

// Places a point at a typed distance and angle from the last sketch point. Each refusal leaves the
// sketch unchanged and returns false, with a message only if showToast is set.
bool MapEditPart::_appendPreciseSketchPoint(double distanceM, double angleDeg, bool showToast) {
  const auto refuse = [&](const QString& text) {
    if (showToast) _map.messages().toast(text);
    return false;
  };
  if (!_editSession || !_isSketchMode(_editSession->mode) || _sketchPoints.isEmpty())
    return refuse(QStringLiteral("当前没有可追加的草图"));
  if (!std::isfinite(distanceM) || !std::isfinite(angleDeg) || !(distanceM > 0))
    return refuse(QStringLiteral("距离或角度无效"));
  const QPointF p = _sketchPoints.last();
  // The last point's latitude is needed because Mercator stretches ground lengths with latitude:
  // at 60 degrees a metre is drawn about twice as long as at the equator.
  const double l = normalizedMercatorDistanceForGroundMeters(distanceM, mercatorToLngLat(p).y());
  const QPointF q = nextSketchPointByDistanceAngle(p, angleDeg, l);
  const double dx = q.x() - p.x(), dy = q.y() - p.y();
  // The limit applies to the squared length, so 1e-24 means a step of 1e-12 Mercator units. A
  // shorter step would put the new point practically on top of the last one.
  if (dx * dx + dy * dy <= 1e-24) return refuse(QStringLiteral("距离过短，未添加点"));
  _map.setState([&] { _sketchPoints << q; });
  return true;
}

// The future completes whether or not a point was added; with an empty sketch it is ready at once,
// as there is no point to measure from.
QFuture<void> MapEditPart::_showPreciseSketchDialog() {
  if (_sketchPoints.isEmpty()) {
    _map.messages().toast(QStringLiteral("请先绘制一个起点"));
    return QtFuture::makeReadyFuture();
  }
  Completer<void> done;
  whenFinished(promptPreciseSketchParams(_map.host()), &_map,
               [this, done](const QFuture<std::optional<PreciseSketchParams>>& f) {
                 const std::optional<PreciseSketchParams> params =
                     resultOf(f).value_or(std::nullopt);
                 // The sketch was checked before the dialog opened, but it may have been cleared
                 // and the map taken down by the time the answer arrives, so both are tested
                 // again.
                 if (params && _map.mounted() && !_sketchPoints.isEmpty())
                   _appendPreciseSketchPoint(params->distanceM, params->angleDeg);
                 done.complete();
               });
  return done.future();
}

}  // namespace terrakit
