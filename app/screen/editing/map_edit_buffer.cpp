// Buffer assist: one target grown or shrunk by a distance in metres on a worker, its
// neighbours cut or grown to match when topology linking is on, all as one step (part of
// MapEditPart).
#include <cmath>
#include <exception>
#include <optional>
#include <stdexcept>

#include "core/async/when_finished.h"
#include "features/editing/buffer_assist_dialog.h"
#include "features/editing/edit_commands.h"
#include "features/editing/edit_geojson.h"
#include "features/editing/edit_session.h"
#include "features/geometry_ops/geom_ops.h"
#include "features/map/map_view_state.h"
#include "features/map/parts/map_panels_part.h"
#include "features/map/parts/map_render_part.h"
#include "screen/editing/map_edit_part.h"
#include "screen/geometry_ops/layer_operation_runner.h"

namespace terrakit {

namespace {

// The text of a finished future; rethrows its failure.
QString textOf(const QFuture<QString>& f) {
  if (f.isCanceled()) throw std::runtime_error("已取消");
  return QFuture<QString>(f).result();
}

// Works by substring on the lowered name, so LineString and MultiLineString both count, while an
// empty type or a name with "polygon" in it does not.
bool isLineTarget(const EditableFeature& f) {
  const QString type = f.geometryType.toLower();
  return type.contains(QStringLiteral("line")) && !type.contains(QStringLiteral("polygon"));
}

}  // namespace

// Finds the one feature to buffer. Out-of-range indices and repeats are dropped first: in a list
// of ten features {4, 4, 99} leaves {4}, so 4 is the target. If the given list leaves none or
// several, the session's selection is tried by the same rule, and if that is not a single feature
// either there is no target.
std::optional<int> MapEditPart::_editBufferTargetIndex(EditSession& session,
                                                       const QList<int>& indices) {
  const auto onlyValid = [&](const QList<int>& from) -> std::optional<int> {
    QList<int> valid;
    for (int i : from)
      if (i >= 0 && i < session.working.length() && !valid.contains(i)) valid << i;
    if (valid.size() == 1) return valid.first();
    return std::nullopt;
  };
  if (const std::optional<int> t = onlyValid(indices)) return t;
  return onlyValid(session.selected);
}

QFuture<std::optional<EditBufferDialogResult>> MapEditPart::_showEditBufferDialog(bool isLine) {
  // Without a host or a mounted map the answer is ready at once and empty, which the caller treats
  // like a dialog that gave no parameters.
  if (!_map.host() || !_map.mounted())
    return QtFuture::makeReadyFuture(std::optional<EditBufferDialogResult>());
  return showEditBufferDialog(_map.host(), isLine);
}

QFuture<bool> MapEditPart::_confirmEditBufferTopologyBuffer(int neighbourCount,
                                                            EditBufferShrinkPolicy policy,
                                                            double distanceM) {
  const EditBufferTopologyTexts texts = editBufferTopologyTexts(neighbourCount, policy, distanceM);
  return _confirmToolbarWrite(_map, texts.confirmLabel, texts.impact,
                              QStringLiteral("拓扑联动确认"));
}

QList<int> MapEditPart::_editBufferNeighborIndices(EditSession& session, const MercBox& box,
                                                   int target) {
  QList<int> out;
  // The candidates are narrowed to polygons whose own box meets the search box, with the target
  // left out. Meeting boxes are enough, so a listed neighbour may still have an outline that stays
  // clear of the buffer.
  for (int i : session.workingCandidatesForBounds(box[0], box[1], box[2], box[3])) {
    if (i == target) continue;
    const EditableFeature& f = session.working[i];
    if (f.isPolygon() && _bboxesMeet(_editableBboxMerc(f), box)) out << i;
  }
  return out;
}

// Turns the buffer's answer into the features that take the target's place; one index may get
// several, each with the target's attributes. If no usable geometry comes out, nothing is
// inserted, because an empty list under an index stands for deleting that feature.
void MapEditPart::_collectBufferTargetReplacement(EditSession& session, const QString& bufferResult,
                                                  int target,
                                                  QMap<int, QList<EditableFeature>>& replacements) {
  const Json doc = Json::parse(bufferResult.toStdString(), nullptr, false);
  const Json* features = jsonField(doc, "features");
  if (!features || !features->is_array()) return;
  const AttrMap attrs = session.working[target].attrs;
  QList<EditableFeature> made;
  for (const Json& feature : *features) {
    const Json* geometry = jsonField(feature, "geometry");
    if (!geometry || !geometry->is_object()) continue;
    if (std::optional<EditableFeature> f =
            _geometryToEditable(*geometry, session.geometryType, attrs))
      made << std::move(*f);
  }
  if (!made.isEmpty()) replacements.insert(target, made);
}

// The future gives true when a step was applied, false when the session closed or nothing changed,
// and fails when a neighbour call failed. Target and neighbours go into one replacement map, so a
// single undo takes back both.
QFuture<bool> MapEditPart::_applyBufferBoundaryAdjust(const std::shared_ptr<EditSession>& session,
                                                      const QString& bufferResult,
                                                      const QList<int>& neighbours,
                                                      EditBufferShrinkPolicy policy, int target,
                                                      double distanceM) {
  // Shared because the callbacks below still fill and read the map after this function has
  // returned.
  auto replacements = std::make_shared<EditReplacementMap>();
  _collectBufferTargetReplacement(*session, bufferResult, target, *replacements);

  Completer<bool> done;
  // Applies what was collected, on the UI thread.
  const auto apply = [this, session, replacements, done] {
    if (!_isOpen(session)) return done.complete(false);
    if (!_removeUnchangedReplacements(*session, *replacements)) {
      _map.messages().toast(QStringLiteral("无变化"));
      return done.complete(false);
    }
    _map.setState([&] {
      session->apply(
          std::make_unique<ReplaceFeaturesCmd>(*replacements, QStringLiteral("缓冲调整")));
      _map.layers().markChanged(LayerChange::editSession);
    });
    _map.render()._pushStats();
    _map.render()._scheduleGpu();
    _map.messages().success(QStringLiteral("已缓冲调整"));
    done.complete(true);
  };
  // Collects a neighbour step's result, then applies.
  const auto afterNeighbours = [this, session, replacements, neighbours, done, apply](
                                   const QFuture<QString>& f, bool deleteMissing) {
    try {
      const QString result = textOf(f);
      if (!_isOpen(session)) return done.complete(false);
      _collectReplacements(*session, result, *replacements);
      // After an erase, a neighbour missing from the answer was covered completely by the grown
      // target, so it gets an empty list and is removed. The shrink path passes false, and a
      // neighbour without an answer there keeps its shape.
      if (deleteMissing)
        for (int i : neighbours)
          if (!replacements->contains(i)) replacements->insert(i, {});
    } catch (...) {
      return done.fail(std::current_exception());
    }
    apply();
  };

  // Linking with a positive distance cuts the neighbours back; with a negative one and
  // splitByNeighbors they receive the gap. In the other cases, such as linking switched off, no
  // neighbours or another shrink policy, only the target is replaced, through the plain apply at
  // the end.
  const bool linked = _topologyLinking && !neighbours.isEmpty();
  try {
    if (linked && distanceM > 0) {
      whenFinished(eraseAsync(_featuresFcWithIdx(*session, neighbours), bufferResult), &_map,
                   [afterNeighbours](const QFuture<QString>& f) { afterNeighbours(f, true); });
      return done.future();
    }
    if (linked && distanceM < 0 && policy == EditBufferShrinkPolicy::splitByNeighbors) {
      // The call gets the neighbours, the shrunken target and the target as it was. The width is
      // handed over as a positive number, so a distance of -5 arrives as 5.
      whenFinished(assignShrinkGapToNeighborsAsync(
                       _featuresFcWithIdx(*session, neighbours), bufferResult,
                       _featuresFcWithIdx(*session, {target}), std::abs(distanceM)),
                   &_map,
                   [afterNeighbours](const QFuture<QString>& f) { afterNeighbours(f, false); });
      return done.future();
    }
  } catch (...) {
    // A throw while a call is being prepared is passed on through the future, so the caller has
    // one place to look for failures.
    done.fail(std::current_exception());
    return done.future();
  }
  apply();
  return done.future();
}

// Runs as a chain: dialog, buffer on a worker, confirmation if neighbours are concerned, then the
// adjustment. Failures are shown as messages and the returned future still completes normally, so
// a caller learns from it only that the run is over.
QFuture<void> MapEditPart::_runEditBufferAssist(const QList<int>& indices) {
  const std::shared_ptr<EditSession> session = _editSession;
  if (!session) return QtFuture::makeReadyFuture();
  const std::optional<int> found = _editBufferTargetIndex(*session, indices);
  if (!found) {
    _map.messages().toast(QStringLiteral("请点击一个要缓冲调整的要素"));
    return QtFuture::makeReadyFuture();
  }
  const int target = *found;
  const int version = session->version;
  Completer<void> done;
  whenFinished(
      _showEditBufferDialog(isLineTarget(session->working[target])), &_map,
      [=, this](const QFuture<std::optional<EditBufferDialogResult>>& asked) {
        // A dialog future without a result and a dialog that returned no parameters both become an
        // empty value here, and both end the run quietly.
        const std::optional<EditBufferDialogResult> params = resultOf(asked).value_or(std::nullopt);
        // The target index was read before the dialog; a session changed meanwhile could have
        // moved another feature under it.
        if (!params || !_isOpen(session) || session->version != version) return done.complete();
        // The busy state starts after the dialog, so it is not held while the user is still
        // choosing. From here on the paths below leave through finish, directly or by way of fail,
        // because that is what ends the busy state.
        if (!_beginEditAsyncOp()) return done.complete();
        const auto finish = [this, session, done] {
          _endEditAsyncOp(session);
          done.complete();
        };
        const auto fail = [this, session, finish](const std::exception_ptr& error) {
          if (_isOpen(session))
            _map.messages().error(QStringLiteral("缓冲调整失败：") + _errorText(error));
          finish();
        };
        QFuture<QString> buffered;
        try {
          buffered = bufferGeoJsonAsync(_featuresFcWithIdx(*session, {target}), true,
                                        params->distanceM, editBufferCapCode(params->capStyle),
                                        editBufferJoinCode(params->joinStyle));
        } catch (...) {
          return fail(std::current_exception());
        }
        whenFinished(buffered, &_map, [=, this](const QFuture<QString>& f) {
          // The session may have been closed while the worker ran, and its features must not be
          // read for a result that can no longer be applied.
          if (!_isOpen(session)) return finish();
          QString result;
          QList<int> neighbours;
          try {
            result = textOf(f);
            const std::optional<MercBox> box = _featureCollectionBboxMerc(result);
            if (!box) {
              _map.messages().toast(QStringLiteral("缓冲无结果"));
              return finish();
            }
            // The search covers the old outline and the new one. Growing reaches features beyond
            // the old box, while shrinking opens a gap that lies outside the new box but inside
            // the old one; either box alone would miss neighbours in one direction.
            const MercBox search =
                _unionBboxMerc(_editableBboxMerc(session->working[target]), *box);
            neighbours = _editBufferNeighborIndices(*session, search, target);
          } catch (...) {
            return fail(std::current_exception());
          }
          const auto adjust = [=, this] {
            QFuture<bool> adjusted;
            try {
              adjusted = _applyBufferBoundaryAdjust(
                  session, result, neighbours, params->shrinkPolicy, target, params->distanceM);
            } catch (...) {
              return fail(std::current_exception());
            }
            whenFinished(adjusted, &_map, [fail, finish](const QFuture<bool>& a) {
              try {
                // The boolean itself is not read: "nothing changed" has already been reported by
                // the adjustment, so only a failure still needs a message.
                QFuture<bool>(a).waitForFinished();  // rethrows a failure
              } catch (...) {
                return fail(std::current_exception());
              }
              finish();
            });
          };
          // With linking off or no neighbour in reach only the target changes, so there is nothing
          // to confirm.
          if (!_topologyLinking || neighbours.isEmpty()) return adjust();
          whenFinished(_confirmEditBufferTopologyBuffer(int(neighbours.size()),
                                                        params->shrinkPolicy, params->distanceM),
                       &_map, [=, this](const QFuture<bool>& c) {
                         // Declining drops the whole operation, including the change of the target
                         // itself.
                         if (!futureBool(c) || !_isOpen(session)) return finish();
                         adjust();
                       });
        });
      });
  return done.future();
}

}  // namespace terrakit
