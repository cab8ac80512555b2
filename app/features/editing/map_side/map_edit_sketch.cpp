// Taps while editing and the sketch: what a tap does in each edit mode, drawing the sketch with
// snapping, points by typed distance and angle, and finishing the sketch (part of MapEditPart).
#include <cmath>

#include "core/async/when_finished.h"
#include "features/editing/boundary_edit.h"
#include "features/editing/edit_commands.h"
#include "features/editing/edit_session.h"
#include "features/editing/precise_sketch.h"
#include "features/editing/precise_sketch_dialog.h"
#include "features/layers/layer_data.h"
#include "features/map/map_view_state.h"
#include "features/map/parts/map_edit_part.h"
#include "features/map/parts/map_panels_part.h"
#include "features/map/parts/map_render_part.h"

namespace terrakit {

namespace {

// Screen pixels, turned into map units by the map scale, so the reach of a tap looks the same at
// every zoom.
constexpr double kVertexTapPixels = 14;
constexpr double kFinishPixels = 2;

}  // namespace

std::optional<int> MapEditPart::_pickWorkingFeature(QPointF p) {
  if (!_editSession) return std::nullopt;
  return pickWorkingFeature(*_editSession, p, _map._scale);
}

// Takes one ring whatever the geometry type, so a tapped point becomes a ring of one vertex. The
// session is dereferenced unchecked, so callers must test it first.
void MapEditPart::_addNewFeature(const QList<QPointF>& points, const QString& geometryType) {
  EditRing ring;
  for (const QPointF& q : points) ring << EditPoint(q);
  _editSession->apply(
      std::make_unique<AddFeatureCmd>(EditableFeature(geometryType, {ring}, {false}, {})));
}

// Returns true when the tap was used up here and false when the caller may still treat it as its
// own: no session, mode none, or a mode that neither has a case nor collects a sketch. A tap
// during a running edit counts as used, so it only shows the refusal and changes nothing.
bool MapEditPart::_onEditTap(QPointF p) {
  if (!_editSession) return false;
  if (_editBusy) {
    _busyRefusal();
    return true;
  }
  EditSession& s = *_editSession;
  const bool multi = _map._multiSelectModifier() || _editMultiSelect;
  switch (s.mode) {
    case EditMode::none:
      return false;
    case EditMode::select:
    case EditMode::move: {
      // Only a hit can toggle. A tap that misses goes to selectOnly with an empty value even while
      // multi-select is on.
      const std::optional<int> hit = _pickWorkingFeature(p);
      _map.setState([&] {
        if (hit && multi)
          s.toggleSelect(*hit);
        else
          s.selectOnly(hit);
      });
      return true;
    }
    case EditMode::createPoint: {
      const QPointF q = _applySnap(p);
      _map.setState([&] {
        _addNewFeature({q}, s.geometryType);
        _map.markLayersChanged(LayerChange::editSession);
      });
      _map.render()._scheduleGpu();
      return true;
    }
    case EditMode::vertex: {
      const std::optional<int> hit = _pickWorkingFeature(p);
      // The index must come from _pickWorkingFeature, because it reads s.working without a range
      // check.
      const auto vertexOf = [&](int f) {
        return nearestVertexInRings(s.working[f].rings, p, _map._scale, kVertexTapPixels);
      };
      // A multi-select tap that hits a feature but no vertex within 14 pixels is used up without
      // any change. One that misses every feature falls through to the single-select branch below.
      if (multi && hit) {
        if (const std::optional<RingVertexHit> v = vertexOf(*hit))
          _map.setState([&] { s.toggleVertexSelection(*hit, v->ring, v->vertex); });
        return true;
      }
      _map.setState([&] {
        s.selectOnly(hit);
        if (hit) {
          if (const std::optional<RingVertexHit> v = vertexOf(*hit))
            s.selectOnlyVertex(*hit, v->ring, v->vertex);
        }
      });
      return true;
    }
    case EditMode::fillHoles: {
      if (const std::optional<int> hit = _pickWorkingFeature(p))
        _fillHolesTargets({*hit}, QStringLiteral("该要素没有洞"));
      else
        _map.messages().toast(QStringLiteral("未命中可填洞的面要素"));
      return true;
    }
    case EditMode::bufferAssist: {
      const std::optional<int> hit = _pickWorkingFeature(p);
      if (!hit) {
        _map.messages().toast(QStringLiteral("未命中可缓冲的要素"));
        return true;
      }
      _map.setState([&] { s.selectOnly(hit); });
      _runEditBufferAssist({*hit});
      return true;
    }
    default:
      break;
  }
  if (!_isSketchMode(s.mode)) return false;
  _appendEditSketchPoint(_applySnap(p));
  return true;
}

double MapEditPart::_editToleranceMerc() const {
  // Turns the snapping tolerance from pixels into map units: 10 pixels at scale 2 give 5 units.
  // The fixed fallback avoids dividing by a zero or negative scale.
  return _map._scale > 0 ? _snapConfig.tolerance / _map._scale : 1e-7;
}

// Extends the sketch along an existing boundary from its last point to q. False means the sketch
// is untouched, so callers go on to add q in their own way; the empty check must come before
// last() is read.
bool MapEditPart::_appendTracedSketchPath(QPointF q) {
  if (!_editSession || !_edgeTracing || _sketchPoints.isEmpty()) return false;
  const std::optional<QList<QPointF>> path =
      traceEditableBoundaryPath(*_editSession, _sketchPoints.last(), q, _editToleranceMerc());
  if (!path || path->size() < 2) return false;
  // The path starts at the last point's foot on the boundary and ends at q's.
  const double m = kFinishPixels / std::max(_map._scale, 1e-9);
  _map.setState([&] {
    // Index 0 is skipped because the sketch already has its starting point. The last sketch point
    // is read again on each pass, so spacing is measured from the last point kept: at scale 4 the
    // limit is 0.5 units, and a closer point is dropped. Squared lengths save a square root.
    for (qsizetype i = 1; i < path->size(); ++i) {
      const QPointF p = path->at(i);
      const QPointF d = p - _sketchPoints.last();
      if (d.x() * d.x() + d.y() * d.y() > m * m) _sketchPoints << p;
    }
  });
  // Also true when every path point was dropped as too close, in which case the caller adds
  // nothing either.
  return true;
}

void MapEditPart::_appendEditSketchPoint(QPointF q) {
  if (_appendTracedSketchPath(q)) return;
  _map.setState([&] { _sketchPoints << q; });
}

void MapEditPart::_appendSketchFinishPoint(QPointF q) {
  if (_appendTracedSketchPath(q)) return;
  const double tol = kFinishPixels / std::max(_map._scale, 1e-9);
  const QList<QPointF> next = sketchWithFinishPoint(_sketchPoints, q, tol);
  // An equal size means the finish point was not added, so no state change is raised for it.
  if (next.size() != _sketchPoints.size()) _map.setState([&] { _sketchPoints = next; });
}

void MapEditPart::_finishEditSketch(std::optional<QPointF> finishPoint) {
  if (!_editSession) return;
  if (_editBusy) {
    _busyRefusal();
    return;
  }
  EditSession& s = *_editSession;
  // Filling holes works on the selection and needs no sketch, so it has to leave before the point
  // count is tested.
  if (s.mode == EditMode::fillHoles) {
    _fillHolesSelected();
    return;
  }
  // The finish point goes in before the count, so it helps reach the minimum: with a minimum of
  // three, two drawn points and a finish point are enough. A sketch still too short is kept, and
  // drawing can go on.
  if (finishPoint) _appendSketchFinishPoint(*finishPoint);
  if (_sketchPoints.size() < editModeMinSketchPoints(s.mode)) return;
  if (s.mode == EditMode::reshapeBoundary) {
    _applyBoundaryReshape();
    return;
  }
  if (_isCutMode(s.mode)) {
    _applyCutterOp(s.mode);
    return;
  }
  // With topology linking on a new polygon leaves out what existing polygons cover.
  if (s.mode == EditMode::createPolygon && _topologyLinking) {
    _addPolygonAvoidingExisting();
    return;
  }
  const bool auxiliary = s.mode == EditMode::bufferDrawLine;
  // The feature is built from _sketchPoints by reference, so clearing must come after it.
  _map.setState([&] {
    _addNewFeature(_sketchPoints, auxiliary ? QStringLiteral("LineString") : s.geometryType);
    // A buffer guide line is drawn by the overlay, not the feed.
    if (!auxiliary) _map.markLayersChanged(LayerChange::editSession);
    _sketchPoints.clear();
  });
  _map.render()._pushStats();
  if (!auxiliary) _map.render()._scheduleGpu();
}

bool MapEditPart::_sketchGestureCanFinish() const {
  return _editSession && _isSketchMode(_editSession->mode);
}

void MapEditPart::_finishSketchFromGesture(QPointF screen) {
  if (!_editSession) return;
  QPointF p = _map._screenToMercator(screen);
  // Snapped here because _finishEditSketch takes the point as it is given.
  if (_isSketchMode(_editSession->mode)) p = _applySnap(p);
  _finishEditSketch(p);
}

// Adds a point at a ground distance in metres and an angle from the last sketch point, and returns
// whether it was added. Each refusal leaves the sketch alone, and showToast decides only whether
// the reason is shown.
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
  // Mercator stretches lengths with latitude, so the metres are converted at the latitude of the
  // last point. At 60 degrees a ground length appears about twice as long as at the equator.
  const double l = normalizedMercatorDistanceForGroundMeters(distanceM, mercatorToLngLat(p).y());
  const QPointF q = nextSketchPointByDistanceAngle(p, angleDeg, l);
  const double dx = q.x() - p.x(), dy = q.y() - p.y();
  // Compares squared lengths, so 1e-24 refuses a step of 1e-12 map units or less.
  if (dx * dx + dy * dy <= 1e-24) return refuse(QStringLiteral("距离过短，未添加点"));
  _map.setState([&] { _sketchPoints << q; });
  return true;
}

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
                 // The sketch can be emptied while the dialog is open, so the start point is
                 // checked again. The future completes on cancel too, and does not tell whether a
                 // point was added.
                 if (params && _map.mounted() && !_sketchPoints.isEmpty())
                   _appendPreciseSketchPoint(params->distanceM, params->angleDeg);
                 done.complete();
               });
  return done.future();
}

}  // namespace terrakit
