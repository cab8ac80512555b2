// Polygon operations of the edit session driven by the sketch: the cut tools (erase, shrink,
// local and layer clip, expand, split by polygon or line), boundary reshape, drawing a polygon
// around existing ones and filling holes (part of MapEditPart).
//
// Geometry runs on workers through the geometry operations; the session changes only through
// one command per operation, applied on the UI thread after every call has answered, so a
// failed or abandoned operation leaves the working list as it was.
#include <QException>
#include <QPainterPath>

#include <algorithm>
#include <exception>
#include <functional>
#include <memory>

#include "core/async/when_finished.h"
#include "features/editing/boundary_edit.h"
#include "features/editing/edit_commands.h"
#include "features/editing/edit_geojson.h"
#include "features/editing/edit_planar_frame.h"
#include "features/editing/edit_session.h"
#include "features/geometry_ops/geom_ops.h"
#include "features/layers/layer_data.h"
#include "features/layers/map_layer.h"
#include "features/map/map_view_state.h"
#include "features/map/parts/map_panels_part.h"
#include "features/map/parts/map_render_part.h"
#include "screen/editing/map_edit_part.h"
#include "screen/geometry_ops/layer_operation_runner.h"
#include "screen/geometry_ops/layer_operations.h"

namespace terrakit {

namespace {

// The failure of a finished future, or null when it ended with its result.
template <typename T>
std::exception_ptr failureOf(const QFuture<T>& future) {
  try {
    // The wait comes before the cancelled check, so a stored exception is reported with its own
    // text and not with the general one.
    QFuture<T>(future).waitForFinished();  // rethrows a failure
    // Ending without a result counts as a failure too, so a caller that gets null may call
    // result().
    if (future.isCanceled() || future.resultCount() < 1)
      return std::make_exception_ptr(std::runtime_error("已取消"));
  } catch (...) {
    return std::current_exception();
  }
  return nullptr;
}

Json geometry(const char* type, Json coordinates) {
  Json g = Json::object();
  g["type"] = type;
  g["coordinates"] = std::move(coordinates);
  return g;
}

// Whether a GeoJSON coordinates value holds at least one position.
bool hasPosition(const Json& coords) {
  // An array that starts with a number is a position; otherwise the nested arrays are searched,
  // however deep. So [[[1, 2]]] holds a position, while [[[]]] and [] hold none.
  if (!coords.is_array() || coords.empty()) return false;
  if (coords[0].is_number()) return true;
  return std::any_of(coords.begin(), coords.end(), [](const Json& c) { return hasPosition(c); });
}

// Whether a result feature holds any geometry at all: the engine reports a polygon that lost
// everything as an empty geometry.
bool hasGeometry(const Json& feature) {
  const Json* g = jsonField(feature, "geometry");
  const Json* coords = g ? jsonField(*g, "coordinates") : nullptr;
  return coords && hasPosition(*coords);
}

// One engine call of an operation (none: nothing to call) and what to do with its answer.
struct GeometryStep {
  // Left empty for a step that only works on what earlier steps collected; its `then` is run with
  // an empty string.
  std::function<QFuture<QString>()> call;
  // Stores or evaluates the answer. If it throws, the chain ends as failed and the steps after it
  // don't run.
  std::function<void(const QString&)> then;
};

// How a chain of steps ended.
enum class StepsEnd { done, failed, abandoned };

}  // namespace

// ---- Engine calls ---------------------------------------------------------------------------

QFuture<QString> MapEditPart::_callErase(const QString& targets, const QString& cutter) {
  // A function set in _editGeometryCalls takes precedence, otherwise the engine call is used. The
  // three wrappers below follow the same rule, so code that goes through them can have its
  // geometry answers supplied from outside.
  return _editGeometryCalls.erase ? _editGeometryCalls.erase(targets, cutter)
                                  : eraseAsync(targets, cutter);
}

QFuture<QString> MapEditPart::_callClip(const QString& targets, const QString& cutter) {
  return _editGeometryCalls.clip ? _editGeometryCalls.clip(targets, cutter)
                                 : clipGeoJsonAsync(targets, cutter);
}

QFuture<QString> MapEditPart::_callCutterOp(const QString& targets, const QString& cutter,
                                            const QString& operation) {
  return _editGeometryCalls.cutterOp ? _editGeometryCalls.cutterOp(targets, cutter, operation)
                                     : cutterOpAsync(targets, cutter, operation);
}

QFuture<QString> MapEditPart::_callSubtractExisting(const QString& fresh, const QString& existing) {
  return _editGeometryCalls.subtractExisting ? _editGeometryCalls.subtractExisting(fresh, existing)
                                             : subtractExistingAsync(fresh, existing);
}

// ---- Cuts -----------------------------------------------------------------------------------

QString MapEditPart::_cutLabel(EditMode mode) {
  // The text serves twice: as the name of the undo step and, with 已 in front, as the success
  // message. A mode that is no cut gives an empty string.
  switch (mode) {
    case EditMode::cutHole:
      return QStringLiteral("擦除");
    case EditMode::cutShrink:
      return QStringLiteral("收边");
    case EditMode::cutClip:
      return QStringLiteral("局部裁剪");
    case EditMode::cutLayerClip:
      return QStringLiteral("图层裁剪");
    case EditMode::cutExpand:
      return QStringLiteral("扩边");
    case EditMode::cutSplitPoly:
      return QStringLiteral("面分割");
    case EditMode::cutSplitLine:
      return QStringLiteral("线分割");
    default:
      return QString();
  }
}

namespace {

// Runs the steps one after another on the UI thread's event loop; `end` is told how they
// ended. A step's answer is used only while `stillOpen` holds.
void runGeometrySteps(QObject* context, std::shared_ptr<QList<GeometryStep>> steps, int at,
                      std::function<bool()> stillOpen,
                      std::function<void(StepsEnd, std::exception_ptr)> end) {
  // Steps without a call are finished right here, until one with a call or the end of the list is
  // reached. For a list of call, plain, plain the first run stops at 0, and the run started by its
  // answer handles 1 and 2 and then reports done.
  for (; at < steps->size(); ++at) {
    GeometryStep& step = (*steps)[at];
    if (step.call) break;
    try {
      if (step.then) step.then(QString());
    } catch (...) {
      end(StepsEnd::failed, std::current_exception());
      return;
    }
  }
  if (at >= steps->size()) {
    end(StepsEnd::done, nullptr);
    return;
  }
  // One call is under way at a time. The next starts only after the previous `then` has run, so a
  // step's call may read what an earlier step stored, as the expand cut does with its reduced
  // cutter.
  QFuture<QString> call;
  try {
    call = (*steps)[at].call();
  } catch (...) {
    end(StepsEnd::failed, std::current_exception());
    return;
  }
  // The callback holds the shared list, which keeps the steps alive between the answers after the
  // starting function has returned.
  whenFinished(
      call, context,
      [context, steps, at, stillOpen, end](const QFuture<QString>& f) {
        // Checked before the answer is looked at: once the session is gone the chain ends as
        // abandoned, even if the call failed, and no error is raised for work nobody waits for.
        if (!stillOpen()) {
          end(StepsEnd::abandoned, nullptr);
          return;
        }
        if (const std::exception_ptr error = failureOf(f)) {
          end(StepsEnd::failed, error);
          return;
        }
        try {
          if ((*steps)[at].then) (*steps)[at].then(f.result());
        } catch (...) {
          end(StepsEnd::failed, std::current_exception());
          return;
        }
        runGeometrySteps(context, steps, at + 1, stillOpen, end);
      },
      Delivery::queued);
}

}  // namespace

// Sorts the polygons near the sketch into those the cut may change and those it must leave alone.
// Hits are found by bounding box, so one of them may not be touched by the sketch itself. With a
// selection only selected polygons become hits; without one all polygons near the sketch do.
MapEditPart::CutScope MapEditPart::_cutScope(EditMode mode, const QList<QPointF>& sketch) {
  CutScope scope;
  if (!_editSession || sketch.isEmpty()) return scope;
  EditSession& s = *_editSession;
  scope.withinSelection = !s.selected.isEmpty();
  const std::array<double, 4> box = _pointsBboxMerc(sketch);
  QList<int> unselected;
  for (int w : s.workingCandidatesForBounds(box[0], box[1], box[2], box[3])) {
    const EditableFeature& f = s.working[w];
    if (!f.isPolygon() || !_bboxesMeet(_editableBboxMerc(f), box)) continue;
    if (!scope.withinSelection || s.selected.contains(w))
      scope.hits << w;
    else
      unselected << w;
  }
  // These two modes work on one polygon, the first hit that contains the sketch's first point.
  // Where polygons overlap, the order of the candidates decides. No such hit leaves the target
  // empty, and the cut is then refused.
  if (mode == EditMode::cutShrink || mode == EditMode::cutExpand) {
    for (int h : scope.hits) {
      if (pointInEditablePolygon(s.working[h], sketch.first())) {
        scope.target = h;
        break;
      }
    }
  }
  // Only filled when there is a selection; without one no polygon counts as unselected and the
  // growth has nothing to stop at.
  if (mode == EditMode::cutExpand) scope.keptOut = unselected;
  return scope;
}

namespace {

// The sketch as a Mercator path: a closed polygon, or the line itself.
QPainterPath sketchPath(const QList<QPointF>& sketch, bool closed) {
  QPainterPath path;
  if (sketch.isEmpty()) return path;
  path.moveTo(sketch.first());
  for (qsizetype i = 1; i < sketch.size(); ++i) path.lineTo(sketch[i]);
  if (closed) path.closeSubpath();
  return path;
}

// Two segments cross when the ends of each lie on different sides of the other. For (0,0)-(4,4)
// and (0,4)-(4,0) the signs are 1 and -1, then -1 and 1, so both products are -1 and the answer is
// true. A zero is accepted too, so an end that just touches the other segment is enough.
bool segmentsCross(QPointF a, QPointF b, QPointF c, QPointF d) {
  const auto side = [](QPointF p, QPointF q, QPointF r) {
    const double v = (q.x() - p.x()) * (r.y() - p.y()) - (q.y() - p.y()) * (r.x() - p.x());
    return v > 0 ? 1 : v < 0 ? -1 : 0;
  };
  return side(a, b, c) * side(a, b, d) <= 0 && side(c, d, a) * side(c, d, b) <= 0;
}

// Whether the line crosses or touches a ring of the feature.
bool lineMeets(const QList<QPointF>& line, const EditableFeature& f) {
  for (const EditRing& ring : f.rings) {
    // The modulo joins the last point to the first, so the closing edge is tested even if the ring
    // doesn't repeat its first point. A line that stays wholly inside the polygon meets no ring
    // and does not count, as it would divide nothing.
    const qsizetype n = ring.size();
    for (qsizetype k = 0; k < n; ++k)
      for (qsizetype i = 0; i + 1 < line.size(); ++i)
        if (segmentsCross(line[i], line[i + 1], ring[k].toPointF(), ring[(k + 1) % n].toPointF()))
          return true;
  }
  return false;
}

}  // namespace

// Foretells which polygons the current cut would change, using painter paths and no engine call.
// It shares _cutScope with _applyCutterOp, so a change to the scope rules reaches the preview and
// the cut alike.
QList<int> MapEditPart::_cutPreviewIndices() {
  QList<int> out;
  if (!_editSession || !_isCutMode(_editSession->mode)) return out;
  EditSession& s = *_editSession;
  const EditMode mode = s.mode;
  QList<QPointF> sketch = _sketchPoints;
  // The pointer counts as the next vertex once the sketch has begun. A pointer resting on the last
  // vertex is left out, which avoids an edge without length.
  if (const std::optional<QPointF> hover = _map.render()._hoverMerc;
      hover && !sketch.isEmpty() && sketch.last() != *hover)
    sketch << *hover;
  const bool line = mode == EditMode::cutSplitLine;
  // The pointer is included in this count: two placed vertices and the pointer already give a
  // polygon to preview, one vertex and the pointer a line.
  if (sketch.size() < (line ? 2 : 3)) return out;
  const CutScope scope = _cutScope(mode, sketch);
  // Paths are compared in a frame where the sketch spans about 10,000 units: Mercator
  // differences of parcels are far below what the path tests resolve.
  const std::array<double, 4> box = _pointsBboxMerc(sketch);
  const double span = std::max(box[2] - box[0], box[3] - box[1]);
  // Points that all coincide have no extent to scale by. The negated test also stops a span that
  // is not a number.
  if (!(span > 0)) return out;
  const QPointF origin(box[0], box[1]);
  // For a sketch 50 units wide the factor is 200, so two points 0.01 apart come to lie 2 units
  // apart. Taking off the origin first keeps the large map coordinates out of the path.
  const double k = 1e4 / span;
  const auto local = [&](QPointF p) { return (p - origin) * k; };
  QList<QPointF> sketchLocal;
  for (const QPointF& p : sketch) sketchLocal << local(p);
  const QPainterPath cutter = sketchPath(sketchLocal, !line);
  const auto pathOf = [&](const EditableFeature& f) {
    QPainterPath path;
    // With odd-even filling a hole ring is left out of the area whichever way round it was drawn.
    path.setFillRule(Qt::OddEvenFill);
    for (const EditRing& ring : f.rings) {
      if (ring.size() < 3) continue;
      path.moveTo(local(ring.first().toPointF()));
      for (qsizetype i = 1; i < ring.size(); ++i) path.lineTo(local(ring[i].toPointF()));
      path.closeSubpath();
    }
    return path;
  };
  // What the cutter reaches of a polygon, and whether it holds all of it.
  const auto meets = [&](int i) {
    const EditableFeature& f = s.working[i];
    return line ? lineMeets(sketch, f) : cutter.intersects(pathOf(f));
  };
  const auto inside = [&](int i) { return cutter.contains(pathOf(s.working[i])); };
  switch (mode) {
    // The target needs no further test, since it already contains the sketch's first point. Other
    // polygons under the cutter are not listed because a shrink leaves them alone.
    case EditMode::cutShrink:
      if (scope.target) out << *scope.target;
      break;
    // Besides the growing target, the hits under the cutter change too: they give up the ground
    // the target gains.
    case EditMode::cutExpand:
      if (scope.target) out << *scope.target;
      for (int h : scope.hits)
        if (h != scope.target && meets(h)) out << h;
      break;
    // A polygon entirely inside the cutter loses nothing, and one that only shares the box with
    // the sketch is not clipped, so neither is shown.
    case EditMode::cutClip:
      for (int h : scope.hits)
        if (meets(h) && !inside(h)) out << h;
      break;
    case EditMode::cutLayerClip: {
      // Every polygon in scope changes unless the cutter holds all of it; those in view show.
      QList<int> scopeList = s.selected;
      // Without a selection the cut concerns the whole layer, but the preview asks only for
      // polygons in the visible bounds, so its cost doesn't follow the size of the layer.
      if (!scope.withinSelection) {
        const MercatorRect view = _map.viewport().visibleBounds();
        scopeList = s.workingCandidatesForBounds(view.left, view.top, view.right, view.bottom);
      }
      for (int i : scopeList)
        if (i >= 0 && i < s.working.length() && s.working[i].isPolygon() && !inside(i)) out << i;
      break;
    }
    default:
      for (int h : scope.hits)
        if (meets(h)) out << h;
      break;
  }
  return out;
}

// Prepares the cutter, the targets and the list of steps, then leaves the work to
// runGeometrySteps. The session is changed in the closing callback alone. The returned future
// completes normally also when the cut failed or was refused; the user is told by message.
QFuture<void> MapEditPart::_applyCutterOp(EditMode mode) {
  if (!_editSession) return QtFuture::makeReadyFuture();
  // Taken before the sketch is cleared, so a refused start leaves the user's drawing in place.
  if (!_beginEditAsyncOp()) return QtFuture::makeReadyFuture();
  const std::shared_ptr<EditSession> session = _editSession;
  EditSession& s = *session;
  const QList<QPointF> sketch = _sketchPoints;
  _map.setState([this] { _sketchPoints.clear(); });
  // Ends the busy state begun above. The early returns below call it themselves, the chain calls
  // it at its end; a new way out has to do the same or the session stays busy.
  const auto leave = [this, session] { _endEditAsyncOp(session); };

  const CutScope scope = _cutScope(mode, sketch);
  const QList<int>& hits = scope.hits;

  // The cutter meets the boundaries it was snapped onto exactly.
  QList<const EditableFeature*> near;
  for (int w : hits) near << &s.working[w];
  for (int w : scope.keptOut) near << &s.working[w];
  const bool lineCutter = mode == EditMode::cutSplitLine;
  const QString cutterDegrees = _featureCollectionText(
      {{lineCutter ? geometry("LineString", _coordsFromMercOnto(sketch, near))
                   : geometry("Polygon", Json::array({_coordsFromMercOnto(sketch, near, true)})),
        Json::object()}});
  // A layer clip goes on without hits: then no polygon is near the cutter, and the ones in scope
  // are removed.
  if (hits.isEmpty() && mode != EditMode::cutLayerClip) {
    _map.messages().toast(QStringLiteral("未命中任何面要素"));
    leave();
    return QtFuture::makeReadyFuture();
  }

  const std::optional<int> target = scope.target;
  // Only these two modes depend on the first point. The sketch is already cleared here, so the
  // user starts a new one.
  if ((mode == EditMode::cutShrink || mode == EditMode::cutExpand) && !target) {
    _map.messages().toast(mode == EditMode::cutShrink ? QStringLiteral("收边首点需落在目标面内")
                                                      : QStringLiteral("扩边首点需落在目标面内"));
    leave();
    return QtFuture::makeReadyFuture();
  }

  // A projected layer is cut in its own plane, where its edges are straight; what goes to the
  // engine is converted there and what comes back is read in degrees again.
  std::optional<EditPlanarFrame> frame =
      s.layer && s.layer->data ? EditPlanarFrame::forData(*s.layer->data) : std::nullopt;
  QString cutter = cutterDegrees;
  if (frame) {
    // The plane cutter is built from the sketch vertices themselves and not by converting the text
    // in degrees. If this throws, `cutter` still holds the version in degrees.
    try {
      const QList<EditSketchVertex> placed = _sketchVerticesOnto(sketch, near);
      cutter = _featureCollectionText(
          {{lineCutter ? geometry("LineString", frame->sketchCoordinates(placed, false))
                       : geometry("Polygon", Json::array({frame->sketchCoordinates(placed, true)})),
            Json::object()}});
    } catch (...) {
      frame.reset();  // no conversion for this CRS: the cut is worked out in degrees
    }
  }
  // This lambda and `collect` copy the frame after the fallback above, so targets, cutter and
  // answers are either all in the plane or all in degrees. Creating them earlier would mix the
  // two.
  const auto out = [frame](const QString& degrees) {
    return frame ? frame->toPlane(degrees) : degrees;
  };

  // The replacement map the steps fill; applied only when every step has answered.
  auto replacements = std::make_shared<EditReplacementMap>();
  const auto collect = [session, replacements, frame](const QString& text) {
    _collectReplacements(*session, frame ? frame->fromPlane(text) : text, *replacements);
  };
  // Hits without a result feature have nothing left: they go.
  const auto deleteMissing = [replacements](const QList<int>& indices) {
    // Has to run after `collect` for the same indices, or it would mark polygons for deletion
    // whose remains are still to be read.
    for (int i : indices)
      if (!replacements->contains(i)) replacements->insert(i, {});
  };
  auto steps = std::make_shared<QList<GeometryStep>>();
  try {
    // The targets are written out as text now, and the steps capture that text. The worker calls
    // therefore need no access to the live working list.
    const QString hitTargets = out(_featuresFcWithIdx(s, hits));
    switch (mode) {
      case EditMode::cutHole:
        *steps << GeometryStep{[=, this] { return _callErase(hitTargets, cutter); },
                               [=](const QString& t) {
                                 collect(t);
                                 deleteMissing(hits);
                               }};
        break;
      case EditMode::cutShrink: {
        // Only the target is sent, so other polygons under the cutter keep their shape. The erase
        // and the deletion of a fully covered polygon work as in cutHole.
        const QString one = out(_featuresFcWithIdx(s, {*target}));
        const int t0 = *target;
        *steps << GeometryStep{[=, this] { return _callErase(one, cutter); },
                               [=](const QString& t) {
                                 collect(t);
                                 deleteMissing({t0});
                               }};
        break;
      }
      // No deletion follows here: a hit may share just its box with the sketch, so one that is
      // missing from the answer keeps its shape.
      case EditMode::cutClip:
        *steps << GeometryStep{[=, this] { return _callClip(hitTargets, cutter); }, collect};
        break;
      case EditMode::cutLayerClip: {
        // Without hits there is nothing to clip and only the deleting step is queued. That step
        // must come after the clip, since it takes the indices already in the map as the
        // survivors.
        if (!hits.isEmpty())
          *steps << GeometryStep{[=, this] { return _callClip(hitTargets, cutter); }, collect};
        if (scope.withinSelection) {
          // Only the selected polygons are the layer here: those the cutter left nothing of go.
          const QList<int> selected = s.selected;
          *steps << GeometryStep{
              nullptr, [session, replacements, selected](const QString&) {
                for (int i : selected) {
                  // Polygons the clip answered for are in the map already and must not be
                  // overwritten with an empty list.
                  if (i < 0 || i >= session->working.length() || replacements->contains(i))
                    continue;
                  if (session->working[i].isPolygon()) replacements->insert(i, {});
                }
              }};
          break;
        }
        // Every other polygon of the layer goes. An entry never read is still its packed source
        // feature, a polygon of a polygon layer: the list is not unpacked to find that out.
        *steps << GeometryStep{nullptr, [session, replacements](const QString&) {
                                 EditWorkingList& working = session->working;
                                 for (int i = 0; i < working.length(); ++i) {
                                   // With ten polygons, hits {2, 3} and an answer for 2 alone,
                                   // index 2 is replaced and the other nine, 3 among them, get an
                                   // empty list.
                                   if (replacements->contains(i)) continue;
                                   const EditableFeature* f = working.peek(i);
                                   if (f ? f->isPolygon() : session->isPolygon())
                                     replacements->insert(i, {});
                                 }
                               }};
        break;
      }
      case EditMode::cutExpand: {
        const QString one = out(_featuresFcWithIdx(s, {*target}));
        QList<int> others = hits;
        // The target is extended by one call and the remaining hits are cut by another. With hits
        // {1, 4, 6} and target 4 the union runs on 4 and the erase on 1 and 6.
        others.removeAll(*target);
        // With a selection the growth stops at the unselected polygons: the cutter loses what
        // they cover before it is added, so they neither change nor get overlapped.
        auto grow = std::make_shared<QString>(cutter);
        if (!scope.keptOut.isEmpty()) {
          const QString kept = out(_featuresFcWithIdx(s, scope.keptOut));
          *steps << GeometryStep{[=, this] { return _callErase(cutter, kept); },
                                 [grow](const QString& t) {
                                   const Json fc = Json::parse(toStd(t));
                                   const Json* list = jsonField(fc, "features");
                                   // No position in any result feature means the kept polygons
                                   // cover the whole cutter. The empty string tells the next step
                                   // to skip the union.
                                   if (!list || !list->is_array() ||
                                       std::none_of(list->begin(), list->end(), hasGeometry))
                                     *grow = QString();
                                   else
                                     *grow = t;
                                 }};
        }
        *steps << GeometryStep{[=, this] {
                                 // Nothing left to add: the target as it is, so nothing changes.
                                 return grow->isEmpty()
                                            ? QtFuture::makeReadyFuture(one)
                                            : _callCutterOp(one, *grow, QStringLiteral("union"));
                               },
                               collect};
        // The other hits lose what the cutter covers, so the grown target does not overlap them;
        // one that is covered completely is removed.
        if (!others.isEmpty()) {
          const QString rest = out(_featuresFcWithIdx(s, others));
          *steps << GeometryStep{[=, this] { return _callErase(rest, cutter); },
                                 [=](const QString& t) {
                                   collect(t);
                                   deleteMissing(others);
                                 }};
        }
        break;
      }
      case EditMode::cutSplitPoly:
      case EditMode::cutSplitLine: {
        // Both splits differ only in the operation's name and the cutter's shape. The pieces of
        // one polygon are collected under its index, and a hit without an answer stays as it is.
        const QString op = lineCutter ? QStringLiteral("split_line") : QStringLiteral("split_poly");
        *steps << GeometryStep{[=, this] { return _callCutterOp(hitTargets, cutter, op); },
                               collect};
        break;
      }
      default:
        leave();
        return QtFuture::makeReadyFuture();
    }
  } catch (...) {
    // A throw while the steps were being put together ends the cut before an engine call was
    // started, with the working list unchanged.
    _map.messages().error(QStringLiteral("几何运算失败：") + _errorText(std::current_exception()));
    leave();
    return QtFuture::makeReadyFuture();
  }

  Completer<void> done;
  const QString label = _cutLabel(mode);
  runGeometrySteps(
      &_map, steps, 0, [this, session] { return _isOpen(session); },
      [this, session, replacements, label, leave, done](StepsEnd how, std::exception_ptr error) {
        // Catching here lets leave() and complete() below run even if applying the result throws;
        // otherwise the busy state would last and the future would stay open.
        try {
          // An abandoned chain shows no message, and neither does a failure whose session has
          // closed in the meantime.
          if (how == StepsEnd::failed && _isOpen(session)) {
            _map.messages().error(QStringLiteral("几何运算失败：") + _errorText(error));
          } else if (how == StepsEnd::done && _isOpen(session)) {
            // Replacements equal to what is there are taken out first, so a cut that changes
            // nothing leaves no empty step in the undo history.
            if (!_removeUnchangedReplacements(*session, *replacements)) {
              _map.messages().toast(QStringLiteral("无变化"));
            } else {
              _map.setState([&] {
                // All replacements go into one command, so one undo brings back every polygon the
                // cut changed or removed.
                session->apply(std::make_unique<ReplaceFeaturesCmd>(*replacements, label));
                _map.layers().markChanged(LayerChange::editSession);
              });
              _map.render()._scheduleGpu();
              _map.messages().success(QStringLiteral("已") + label);
            }
          }
        } catch (...) {
          if (_isOpen(session))
            _map.messages().error(QStringLiteral("几何运算失败：") +
                                  _errorText(std::current_exception()));
        }
        leave();
        done.complete();
      });
  return done.future();
}

// ---- Boundary reshape -----------------------------------------------------------------------

void MapEditPart::_applyBoundaryReshape() {
  if (!_editSession || _sketchPoints.size() < 2) return;
  EditSession& s = *_editSession;
  const QList<QPointF> sketch = _sketchPoints;
  const double tol = _editToleranceMerc();
  const auto reshaped = [&](int i) -> std::optional<EditableFeature> {
    if (i < 0 || i >= s.working.length() || !s.working[i].isPolygon()) return std::nullopt;
    return reshapeEditableBoundary(s.working[i], sketch, tol);
  };
  // The primary feature is tried first. If the sketch doesn't fit its boundary, the polygon with
  // the boundary segment nearest to the sketch's first point is tried, within the same tolerance.
  // Index and result are replaced together, so they belong to the same feature.
  std::optional<int> index = s.primary;
  std::optional<EditableFeature> result = index ? reshaped(*index) : std::nullopt;
  if (!result) {
    const std::optional<BoundarySegmentHit> hit =
        findNearestEditableBoundarySegment(s, sketch.first(), tol);
    index = hit ? std::optional<int>(hit->feature) : std::nullopt;
    result = index ? reshaped(*index) : std::nullopt;
  }
  if (!result) {
    _map.messages().toast(QStringLiteral("未找到可重塑的边界"));
    return;
  }
  if (editableFeatureLooksSame(*result, s.working[*index])) {
    _map.messages().toast(QStringLiteral("无变化"));
    return;
  }
  _map.setState([&] {
    s.apply(std::make_unique<GeometryEditCmd>(*index, s.working[*index].clone(), *result,
                                              QStringLiteral("重塑边界")));
    _sketchPoints.clear();
    _map.layers().markChanged(LayerChange::editSession);
  });
  _map.render()._scheduleGpu();
  _map.messages().success(QStringLiteral("已重塑边界"));
}

// ---- Drawing around existing polygons -------------------------------------------------------

QFuture<void> MapEditPart::_addPolygonAvoidingExisting() {
  if (!_editSession) return QtFuture::makeReadyFuture();
  if (!_beginEditAsyncOp()) return QtFuture::makeReadyFuture();
  const std::shared_ptr<EditSession> session = _editSession;
  EditSession& s = *session;
  const QList<QPointF> sketch = _sketchPoints;
  _map.setState([this] { _sketchPoints.clear(); });
  // The sketch is already cleared here, so a drawing of fewer than three points is simply dropped;
  // the busy state has to be ended before returning.
  if (sketch.size() < 3) {
    _endEditAsyncOp(session);
    return QtFuture::makeReadyFuture();
  }

  const QString fresh = _featureCollectionText(
      {{geometry("Polygon", Json::array({_coordsFromMerc(sketch, true)})), Json::object()}});
  const std::array<double, 4> box = _pointsBboxMerc(sketch);
  // The session's own polygons near the sketch, then those of the other visible polygon layers.
  Json existing = Json::array();
  // Selection plays no part here: all polygons of the session whose bounds are near the sketch are
  // avoided. They come from the working list, so unsaved edits count.
  for (int w : s.workingCandidatesForBounds(box[0], box[1], box[2], box[3])) {
    const EditableFeature& f = s.working[w];
    if (!f.isPolygon()) continue;
    Json feature = Json::object();
    feature["type"] = "Feature";
    feature["properties"] = Json::object();
    feature["geometry"] = _editableGeometryJson(f);
    existing.push_back(std::move(feature));
  }
  for (const LRefPtr& entry : _map.layers()) {
    if (!entry || !entry->isVector() || !entry->visible()) continue;
    const std::shared_ptr<MapLayer>& layer = entry->layer();
    // The session's own layer is skipped because its polygons were just taken from the working
    // list; its stored data may differ from what has been edited since.
    if (!layer || layer == s.layer || !layer->data || !layer->data->isPolygon()) continue;
    const QList<int> near = _featureIndicesIntersectingBounds(*layer, box);
    if (near.isEmpty()) continue;
    const Json fc = Json::parse(toStd(LayerOperations::_featuresToGeoJson(*layer, near)));
    if (const Json* list = jsonField(fc, "features"); list && list->is_array())
      for (const Json& f : *list) existing.push_back(f);
  }
  Json existingFc = Json::object();
  existingFc["type"] = "FeatureCollection";
  existingFc["features"] = std::move(existing);

  EditRing ring;
  for (const QPointF& p : sketch) ring << EditPoint(p);
  // The polygon exactly as drawn, kept for the cases where the subtraction fails or its answer
  // yields no usable piece.
  const EditableFeature drawn(s.geometryType, {ring}, {false}, {});
  Completer<void> done;
  whenFinished(
      _callSubtractExisting(fresh, fromStd(existingFc.dump())), &_map,
      [this, session, drawn, done](const QFuture<QString>& f) {
        const auto added = [this](const QString& text, UserMessageKind kind) {
          _map.render()._pushStats();
          _map.render()._scheduleGpu();
          _map.messages().toast(text, kind);
        };
        if (_isOpen(session)) {
          try {
            // A failed calculation doesn't cost the user the drawing: the polygon is added whole,
            // with a warning that it may overlap others.
            if (const std::exception_ptr error = failureOf(f)) {
              _map.setState([&] {
                session->apply(std::make_unique<AddFeatureCmd>(drawn));
                _map.layers().markChanged(LayerChange::editSession);
              });
              added(QStringLiteral("避让计算失败，已按原样添加：") + _errorText(error),
                    UserMessageKind::warning);
            } else {
              const Json fc = Json::parse(toStd(f.result()));
              const Json* list = jsonField(fc, "features");
              // No geometry at all means existing polygons cover the drawing, so nothing is added.
              // This differs from geometry that is present but gives no pieces, where the drawn
              // polygon is added instead.
              if (!list || !list->is_array() ||
                  std::none_of(list->begin(), list->end(), hasGeometry)) {
                _map.messages().toast(QStringLiteral("新面已被已有面覆盖，未添加"));
              } else {
                QList<EditableFeature> pieces;
                // A result feature may contribute several pieces. A drawing crossed by an existing
                // strip comes back in two parts, which become two features in one undo step.
                for (const Json& feature : *list) {
                  const Json* g = jsonField(feature, "geometry");
                  if (g && g->is_object())
                    pieces << editablePolygonFeaturesFromGeometry(*g, session->geometryType);
                }
                _map.setState([&] {
                  if (pieces.isEmpty())
                    session->apply(std::make_unique<AddFeatureCmd>(drawn));
                  else
                    session->apply(
                        std::make_unique<AddFeaturesCmd>(pieces, QStringLiteral("绘制面")));
                  _map.layers().markChanged(LayerChange::editSession);
                });
                added(pieces.isEmpty() ? QStringLiteral("已绘制")
                      : pieces.size() == 1
                          ? QStringLiteral("已绘制（避让已有面）")
                          : QStringLiteral("已绘制 %1 个面（避让已有面）").arg(pieces.size()),
                      UserMessageKind::success);
              }
            }
          } catch (...) {
            _map.messages().error(QStringLiteral("避让计算失败：") +
                                  _errorText(std::current_exception()));
          }
        }
        // Reached with the session open or closed, and after an error as well, so the busy state
        // ends and the caller is answered in each case.
        _endEditAsyncOp(session);
        done.complete();
      },
      Delivery::queued);
  return done.future();
}

// ---- Filling holes --------------------------------------------------------------------------

void MapEditPart::_fillHolesSelected() {
  if (!_editSession) return;
  const EditSession& s = *_editSession;
  // The selection decides; the primary feature is used only when nothing is selected. With
  // neither, the list stays empty and the call below asks for a selection.
  QList<int> targets = s.selected;
  if (targets.isEmpty() && s.primary) targets << *s.primary;
  _fillHolesTargets(targets);
}

void MapEditPart::_fillHolesTargets(const QList<int>& targets, const QString& noHoleMessage) {
  if (!_editSession) return;
  EditSession& s = *_editSession;
  if (targets.isEmpty()) {
    _map.messages().toast(QStringLiteral("请先选中要填洞的面要素"));
    return;
  }
  EditReplacementMap replacements;
  for (int i : targets) {
    // The last condition passes over an index that occurs twice, since its replacement is already
    // made.
    if (i < 0 || i >= s.working.length() || replacements.contains(i)) continue;
    const EditableFeature& f = s.working[i];
    if (!f.isPolygon()) continue;
    QList<EditRing> kept;
    // Dropping only the hole rings keeps every part of a multi-part polygon. With rings flagged
    // outer, hole, outer, hole, the first and third remain and the new flags are two times false.
    for (qsizetype r = 0; r < f.rings.size(); ++r)
      if (!f.holeAt(r)) kept << f.rings[r];
    // A polygon without holes gets no entry, so it takes no part in the step.
    if (kept.size() == f.rings.size()) continue;
    replacements.insert(
        i, {EditableFeature(f.geometryType, kept, QList<bool>(kept.size(), false), f.attrs)});
  }
  // Also reached when the targets were no polygons or out of range, not only when they had no
  // holes.
  if (replacements.isEmpty()) {
    _map.messages().toast(noHoleMessage);
    return;
  }
  _map.setState([&] {
    s.apply(std::make_unique<ReplaceFeaturesCmd>(replacements, QStringLiteral("填洞")));
    _map.layers().markChanged(LayerChange::editSession);
  });
  _map.render()._scheduleGpu();
  _map.messages().success(QStringLiteral("已填洞"));
}

}  // namespace terrakit
