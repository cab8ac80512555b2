// Polygon operations of the edit session driven by the sketch: the cut tools (erase, shrink,
// local and layer clip, expand, split by polygon or line), boundary reshape, drawing a polygon
// around existing ones and filling holes (part of MapEditPart).
//
// Geometry runs on workers through the geometry operations; the session changes only through
// one command per operation, applied on the UI thread after every call has answered, so a
// failed or abandoned operation leaves the working list as it was.
#include <QException>

#include <algorithm>
#include <exception>
#include <functional>
#include <memory>

#include "core/async/when_finished.h"
#include "features/editing/boundary_edit.h"
#include "features/editing/edit_commands.h"
#include "features/editing/edit_geojson.h"
#include "features/editing/edit_session.h"
#include "features/geometry_ops/geom_ops.h"
#include "features/geometry_ops/map_side/layer_operation_runner.h"
#include "features/layers/layer_data.h"
#include "features/layers/map_layer.h"
#include "features/map/map_view_state.h"
#include "features/map/parts/agent_bridge_part.h"
#include "features/map/parts/map_edit_part.h"
#include "features/map/parts/map_panels_part.h"
#include "features/map/parts/map_render_part.h"

namespace terrakit {

namespace {

// The failure of a finished future, or null when it ended with its result.
template <typename T>
std::exception_ptr failureOf(const QFuture<T>& future) {
  // Meant for a future that has finished; on a running one the wait would block the calling
  // thread.
  try {
    QFuture<T>(future).waitForFinished();  // rethrows a failure
    // A cancelled future may end without throwing. It's turned into an error here, so callers can
    // read the result safely after a null answer.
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
  // Works at any nesting depth: [[[1, 2]]] holds a position, while [] and [[[]]] don't.
  if (!coords.is_array() || coords.empty()) return false;
  if (coords[0].is_number()) return true;
  return std::any_of(coords.begin(), coords.end(), [](const Json& c) { return hasPosition(c); });
}

// Whether a result feature holds any geometry at all: the engine reports a polygon that lost
// everything as an empty geometry.
bool hasGeometry(const Json& feature) {
  // A feature with no geometry, or a geometry with no coordinates, counts as empty too.
  const Json* g = jsonField(feature, "geometry");
  const Json* coords = g ? jsonField(*g, "coordinates") : nullptr;
  return coords && hasPosition(*coords);
}

// One engine call of an operation (none: nothing to call) and what to do with its answer.
struct GeometryStep {
  // `call` starts the work and returns its future; `then` gets the answer text on the UI thread,
  // or an empty string when there was no call.
  std::function<QFuture<QString>()> call;
  std::function<void(const QString&)> then;
};

// How a chain of steps ended.
enum class StepsEnd { done, failed, abandoned };

}  // namespace

// ---- Engine calls ---------------------------------------------------------------------------

QFuture<QString> MapEditPart::_callErase(const QString& targets, const QString& cutter) {
  // A function set in _editGeometryCalls takes the place of the standard operation. The three
  // wrappers below choose in the same way.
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
  // Names the undo command and, with "已" in front, the success message: cutHole gives "已擦除". Modes
  // that aren't cuts give an empty text.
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
  // Steps without a call run right here, one after another, until one with a call is found. An
  // exception from any of them ends the chain.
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
  // Also reached when the list was empty or its last steps had no call.
  if (at >= steps->size()) {
    end(StepsEnd::done, nullptr);
    return;
  }
  QFuture<QString> call;
  try {
    // Starting the call can throw before there is a future, which is reported just like a failed
    // answer.
    call = (*steps)[at].call();
  } catch (...) {
    end(StepsEnd::failed, std::current_exception());
    return;
  }
  // The shared step list and the copied callbacks keep the chain alive between answers; nothing
  // waits on this thread.
  whenFinished(
      call, context,
      [context, steps, at, stillOpen, end](const QFuture<QString>& f) {
        // Checked before the failure, so once the session is closed even a failed call ends as
        // abandoned and its answer is never read.
        if (!stillOpen()) {
          end(StepsEnd::abandoned, nullptr);
          return;
        }
        if (const std::exception_ptr error = failureOf(f)) {
          end(StepsEnd::failed, error);
          return;
        }
        try {
          // Inside the try, since a callback that parses the answer may throw as well.
          if ((*steps)[at].then) (*steps)[at].then(f.result());
        } catch (...) {
          end(StepsEnd::failed, std::current_exception());
          return;
        }
        // Not a deep recursion: the next call is only started here, and its answer arrives in a
        // later turn of the event loop.
        runGeometrySteps(context, steps, at + 1, stillOpen, end);
      },
      Delivery::queued);
}

}  // namespace

// Cuts the polygons near the sketch in four stages: find the hits, build the cutter, queue the
// engine calls for the mode, and apply the collected replacements as one command at the end. The
// sketch is consumed even when nothing is hit.
QFuture<void> MapEditPart::_applyCutterOp(EditMode mode) {
  if (!_editSession) return QtFuture::makeReadyFuture();
  // From here on each way out must call leave(), or the operation would stay marked as running.
  if (!_beginEditAsyncOp()) return QtFuture::makeReadyFuture();
  // A shared copy, so the session outlives the calls even if the member is reset meanwhile.
  const std::shared_ptr<EditSession> session = _editSession;
  EditSession& s = *session;
  // Copied first, because the next line clears the member.
  const QList<QPointF> sketch = _sketchPoints;
  _map.setState([this] { _sketchPoints.clear(); });
  const auto leave = [this, session] { _endEditAsyncOp(session); };

  const std::array<double, 4> box = _pointsBboxMerc(sketch);
  QList<int> hits;
  for (int w : s.workingCandidatesForBounds(box[0], box[1], box[2], box[3])) {
    const EditableFeature& f = s.working[w];
    // A hit means that the bounding boxes meet, not that the shapes do. A polygon the cutter
    // doesn't really touch can still be sent to the engine.
    if (f.isPolygon() && _bboxesMeet(_editableBboxMerc(f), box)) hits << w;
  }

  // The cutter meets the boundaries it was snapped onto exactly.
  QList<const EditableFeature*> near;
  // Pointers into the working list, used just below to build the cutter text and not kept for the
  // asynchronous part.
  for (int w : hits) near << &s.working[w];
  const bool lineCutter = mode == EditMode::cutSplitLine;
  const QString cutter = _featureCollectionText(
      {{lineCutter ? geometry("LineString", _coordsFromMercOnto(sketch, near))
                   : geometry("Polygon", Json::array({_coordsFromMercOnto(sketch, near, true)})),
        Json::object()}});
  // A layer clip goes on without hits: it removes what lies outside the sketch, and that may be
  // every polygon.
  if (hits.isEmpty() && mode != EditMode::cutLayerClip) {
    _map.messages().toast(QStringLiteral("未命中任何面要素"));
    leave();
    return QtFuture::makeReadyFuture();
  }

  std::optional<int> target;
  if (mode == EditMode::cutShrink || mode == EditMode::cutExpand) {
    // Shrink and expand work on a single polygon, the first hit that contains the sketch's
    // starting point.
    for (int h : hits) {
      if (!sketch.isEmpty() && pointInEditablePolygon(s.working[h], sketch.first())) {
        target = h;
        break;
      }
    }
    if (!target) {
      _map.messages().toast(mode == EditMode::cutShrink ? QStringLiteral("收边首点需落在目标面内")
                                                        : QStringLiteral("扩边首点需落在目标面内"));
      leave();
      return QtFuture::makeReadyFuture();
    }
  }

  // The replacement map the steps fill; applied only when every step has answered.
  auto replacements = std::make_shared<EditReplacementMap>();
  // Adds the features of one answer to the shared map; several steps may fill it in turn.
  const auto collect = [session, replacements](const QString& text) {
    _collectReplacements(*session, text, *replacements);
  };
  // Hits without a result feature have nothing left: they go.
  const auto deleteMissing = [replacements](const QList<int>& indices) {
    // An empty list as replacement deletes the feature. Indices that already have an entry are
    // left alone.
    for (int i : indices)
      if (!replacements->contains(i)) replacements->insert(i, {});
  };
  // Turned into text here on the UI thread, so the engine calls work from a snapshot and not from
  // the live working list.
  const QString hitTargets = _featuresFcWithIdx(s, hits);
  auto steps = std::make_shared<QList<GeometryStep>>();
  switch (mode) {
    case EditMode::cutHole:
      *steps << GeometryStep{[=, this] { return _callErase(hitTargets, cutter); },
                             [=](const QString& t) {
                               // collect() has to come first: deleteMissing() treats whatever has
                               // no entry by then as erased completely.
                               collect(t);
                               deleteMissing(hits);
                             }};
      break;
    // Erases from the target alone; the other hits under the cutter stay as they are.
    case EditMode::cutShrink: {
      const QString one = _featuresFcWithIdx(s, {*target});
      const int t0 = *target;
      *steps << GeometryStep{[=, this] { return _callErase(one, cutter); },
                             [=](const QString& t) {
                               collect(t);
                               deleteMissing({t0});
                             }};
      break;
    }
    // No deleteMissing() here, so a hit that is absent from the answer isn't marked for deletion.
    case EditMode::cutClip:
      *steps << GeometryStep{[=, this] { return _callClip(hitTargets, cutter); }, collect};
      break;
    case EditMode::cutLayerClip: {
      // The clip must be answered before the step below, which deletes each polygon that has no
      // entry yet. Hits that the clip left nothing of go the same way.
      if (!hits.isEmpty())
        *steps << GeometryStep{[=, this] { return _callClip(hitTargets, cutter); }, collect};
      // Every other polygon of the layer goes. An entry never read is still its packed source
      // feature, a polygon of a polygon layer: the list is not unpacked to find that out.
      *steps << GeometryStep{nullptr, [session, replacements](const QString&) {
                               EditWorkingList& working = session->working;
                               for (int i = 0; i < working.length(); ++i) {
                                 if (replacements->contains(i)) continue;
                                 // peek() gives null for an entry that hasn't been read, and the
                                 // session's own type decides then.
                                 const EditableFeature* f = working.peek(i);
                                 if (f ? f->isPolygon() : session->isPolygon())
                                   replacements->insert(i, {});
                               }
                             }};
      break;
    }
    // The target grows by the cutter while the other hits give way, so they don't overlap the
    // added area. With hits 3, 5 and 8 and target 5, the cutter is joined to 5 and erased from 3
    // and 8.
    case EditMode::cutExpand: {
      const QString one = _featuresFcWithIdx(s, {*target});
      QList<int> others = hits;
      others.removeAll(*target);
      *steps << GeometryStep{
          [=, this] { return _callCutterOp(one, cutter, QStringLiteral("union")); }, collect};
      if (!others.isEmpty()) {
        const QString rest = _featuresFcWithIdx(s, others);
        *steps << GeometryStep{[=, this] { return _callErase(rest, cutter); },
                               [=](const QString& t) {
                                 collect(t);
                                 deleteMissing(others);
                               }};
      }
      break;
    }
    // Both splits send the same targets; the operation name and the cutter's geometry type differ.
    case EditMode::cutSplitPoly:
    case EditMode::cutSplitLine: {
      const QString op = lineCutter ? QStringLiteral("split_line") : QStringLiteral("split_poly");
      *steps << GeometryStep{[=, this] { return _callCutterOp(hitTargets, cutter, op); }, collect};
      break;
    }
    // Other modes end the operation without a change, though the sketch is gone by then.
    default:
      leave();
      return QtFuture::makeReadyFuture();
  }

  Completer<void> done;
  const QString label = _cutLabel(mode);
  runGeometrySteps(
      &_map, steps, 0, [this, session] { return _isOpen(session); },
      [this, session, replacements, label, leave, done](StepsEnd how, std::exception_ptr error) {
        try {
          // Messages appear only while the session is open; an abandoned chain ends silently.
          if (how == StepsEnd::failed && _isOpen(session)) {
            _map.messages().error(QStringLiteral("几何运算失败：") + _errorText(error));
          } else if (how == StepsEnd::done && _isOpen(session)) {
            // Drops entries that equal the current feature, such as a polygon whose box met the
            // sketch but whose shape didn't. Applying those would add an undo step that changes
            // nothing.
            if (!_removeUnchangedReplacements(*session, *replacements)) {
              _map.messages().toast(QStringLiteral("无变化"));
            } else {
              _map.setState([&] {
                // One command holds the whole map, so a single undo brings back everything the cut
                // touched.
                session->apply(std::make_unique<ReplaceFeaturesCmd>(*replacements, label));
                _map.markLayersChanged(LayerChange::editSession);
              });
              _map.render()._scheduleGpu();
              _map.messages().success(QStringLiteral("已") + label);
            }
          }
        } catch (...) {
          // Caught here so that an error while applying can't skip the two lines below, which free
          // the session for the next operation and finish the future.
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
  // A line needs two points. This runs directly on the UI thread, with no engine call and no
  // operation to begin or end.
  if (!_editSession || _sketchPoints.size() < 2) return;
  EditSession& s = *_editSession;
  const QList<QPointF> sketch = _sketchPoints;
  const double tol = _editToleranceMerc();
  // Gives no value for an index out of range, a feature that isn't a polygon or a sketch that
  // doesn't fit its boundary, so the caller can try another feature.
  const auto reshaped = [&](int i) -> std::optional<EditableFeature> {
    if (i < 0 || i >= s.working.length() || !s.working[i].isPolygon()) return std::nullopt;
    return reshapeEditableBoundary(s.working[i], sketch, tol);
  };
  // The primary feature is tried first. If that fails, the polygon whose boundary lies nearest to
  // the sketch's first point, within the tolerance, gets one attempt.
  std::optional<int> index = s.primary;
  std::optional<EditableFeature> result = index ? reshaped(*index) : std::nullopt;
  if (!result) {
    const std::optional<BoundarySegmentHit> hit =
        findNearestEditableBoundarySegment(s, sketch.first(), tol);
    index = hit ? std::optional<int>(hit->feature) : std::nullopt;
    result = index ? reshaped(*index) : std::nullopt;
  }
  // The sketch is kept on this return and the next one; success alone clears it.
  if (!result) {
    _map.messages().toast(QStringLiteral("未找到可重塑的边界"));
    return;
  }
  if (editableFeatureLooksSame(*result, s.working[*index])) {
    _map.messages().toast(QStringLiteral("无变化"));
    return;
  }
  _map.setState([&] {
    // Undo needs the old shape, so it's cloned before the command replaces it.
    s.apply(std::make_unique<GeometryEditCmd>(*index, s.working[*index].clone(), *result,
                                              QStringLiteral("重塑边界")));
    _sketchPoints.clear();
    _map.markLayersChanged(LayerChange::editSession);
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
  // Too few points for a polygon. The sketch was cleared above, so it's dropped without a message,
  // but the operation still has to be ended.
  if (sketch.size() < 3) {
    _endEditAsyncOp(session);
    return QtFuture::makeReadyFuture();
  }

  const QString fresh = _featureCollectionText(
      {{geometry("Polygon", Json::array({_coordsFromMerc(sketch, true)})), Json::object()}});
  const std::array<double, 4> box = _pointsBboxMerc(sketch);
  // The session's own polygons near the sketch, then those of the other visible polygon layers.
  Json existing = Json::array();
  // These come from the working list, so edits that were not saved yet are avoided as well.
  for (int w : s.workingCandidatesForBounds(box[0], box[1], box[2], box[3])) {
    const EditableFeature& f = s.working[w];
    if (!f.isPolygon()) continue;
    Json feature = Json::object();
    feature["type"] = "Feature";
    feature["properties"] = Json::object();
    feature["geometry"] = _editableGeometryJson(f);
    existing.push_back(std::move(feature));
  }
  for (const LRefPtr& entry : _map._layers) {
    if (!entry || !entry->isVector() || !entry->visible()) continue;
    const std::shared_ptr<MapLayer>& layer = entry->layer();
    // The edited layer is skipped because its polygons were just taken from the working list; its
    // layer data could still hold their earlier shapes.
    if (!layer || layer == s.layer || !layer->data || !layer->data->isPolygon()) continue;
    const QList<int> near = _featureIndicesIntersectingBounds(*layer, box);
    if (near.isEmpty()) continue;
    const Json fc = Json::parse(toStd(AgentBridgePart::_featuresToGeoJson(*layer, near)));
    if (const Json* list = jsonField(fc, "features"); list && list->is_array())
      for (const Json& f : *list) existing.push_back(f);
  }
  Json existingFc = Json::object();
  existingFc["type"] = "FeatureCollection";
  existingFc["features"] = std::move(existing);

  // The polygon exactly as sketched, one outer ring without attributes, kept as the fallback for
  // when the subtraction fails or gives nothing usable.
  EditRing ring;
  for (const QPointF& p : sketch) ring << EditPoint(p);
  const EditableFeature drawn(s.geometryType, {ring}, {false}, {});
  Completer<void> done;
  // Called even when no existing polygon was found, so both cases take the same path through the
  // answer.
  whenFinished(
      _callSubtractExisting(fresh, fromStd(existingFc.dump())), &_map,
      [this, session, drawn, done](const QFuture<QString>& f) {
        const auto added = [this](const QString& text, UserMessageKind kind) {
          _map.render()._pushStats();
          _map.render()._scheduleGpu();
          _map.messages().toast(text, kind);
        };
        // With the session closed in the meantime nothing is added and no message appears, but the
        // operation is still ended below.
        if (_isOpen(session)) {
          try {
            // A failed calculation doesn't lose the drawing: it's added unchanged, overlaps
            // included, and the message is a warning.
            if (const std::exception_ptr error = failureOf(f)) {
              _map.setState([&] {
                session->apply(std::make_unique<AddFeatureCmd>(drawn));
                _map.markLayersChanged(LayerChange::editSession);
              });
              added(QStringLiteral("避让计算失败，已按原样添加：") + _errorText(error),
                    UserMessageKind::warning);
            } else {
              const Json fc = Json::parse(toStd(f.result()));
              const Json* list = jsonField(fc, "features");
              // Nothing left in any feature means that existing polygons cover the sketch
              // completely. This is a normal outcome, so nothing is added and no error is shown.
              if (!list || !list->is_array() ||
                  std::none_of(list->begin(), list->end(), hasGeometry)) {
                _map.messages().toast(QStringLiteral("新面已被已有面覆盖，未添加"));
              } else {
                // One sketch can come back as several polygons, for example when an existing one
                // runs right across it. They are added together by one command.
                QList<EditableFeature> pieces;
                for (const Json& feature : *list) {
                  const Json* g = jsonField(feature, "geometry");
                  if (g && g->is_object())
                    pieces << editablePolygonFeaturesFromGeometry(*g, session->geometryType);
                }
                _map.setState([&] {
                  // The answer held positions, but none of them gave a polygon, so the sketch
                  // itself is added.
                  if (pieces.isEmpty())
                    session->apply(std::make_unique<AddFeatureCmd>(drawn));
                  else
                    session->apply(
                        std::make_unique<AddFeaturesCmd>(pieces, QStringLiteral("绘制面")));
                  _map.markLayersChanged(LayerChange::editSession);
                });
                // The text follows the count: none for the plain sketch, one for a single trimmed
                // polygon, and more with their number.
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
        // Reached on each path above, since exceptions are caught before it.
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
  // The selection wins; the primary feature stands in when nothing is selected.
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
  // Skips indices out of range, repeated ones and features that aren't polygons, so a mixed
  // selection is fine.
  for (int i : targets) {
    if (i < 0 || i >= s.working.length() || replacements.contains(i)) continue;
    const EditableFeature& f = s.working[i];
    if (!f.isPolygon()) continue;
    // Filling a hole means dropping its ring. Hole flags no, yes, no, yes keep rings 0 and 2, both
    // written back as outer rings with the attributes unchanged.
    QList<EditRing> kept;
    for (qsizetype r = 0; r < f.rings.size(); ++r)
      if (!f.holeAt(r)) kept << f.rings[r];
    // Same count, so there was no hole: the feature gets no entry and isn't touched.
    if (kept.size() == f.rings.size()) continue;
    replacements.insert(
        i, {EditableFeature(f.geometryType, kept, QList<bool>(kept.size(), false), f.attrs)});
  }
  if (replacements.isEmpty()) {
    _map.messages().toast(noHoleMessage);
    return;
  }
  // One command covers every filled polygon, so they are undone together.
  _map.setState([&] {
    s.apply(std::make_unique<ReplaceFeaturesCmd>(replacements, QStringLiteral("填洞")));
    _map.markLayersChanged(LayerChange::editSession);
  });
  _map.render()._scheduleGpu();
  _map.messages().success(QStringLiteral("已填洞"));
}

}  // namespace terrakit
