// The merge tool: the selected polygons examined, the attribute rule asked for, their union
// computed on a worker and applied as one step (part of MapEditPart).
#include <algorithm>
#include <exception>
#include <optional>
#include <stdexcept>

#include "core/async/when_finished.h"
#include "features/editing/edit_commands.h"
#include "features/editing/edit_geojson.h"
#include "features/editing/edit_session.h"
#include "features/editing/merge_dialogs.h"
#include "features/geometry_ops/geom_ops.h"
#include "features/map/map_view_state.h"
#include "features/map/parts/map_panels_part.h"
#include "features/map/parts/map_render_part.h"
#include "screen/editing/map_edit_part.h"
#include "screen/geometry_ops/layer_operation_runner.h"

namespace terrakit {

namespace {

// Keys and values both go out as JSON strings, so a value that looks like a number, such as 12, is
// written as "12".
Json attrsJson(const AttrMap& attrs) {
  Json out = Json::object();
  for (auto it = attrs.cbegin(); it != attrs.cend(); ++it) out[toStd(it.key())] = toStd(it.value());
  return out;
}

// The first result feature's geometry (null when it has none); none without a feature.
std::optional<Json> firstGeometry(const QString& collection) {
  // With exceptions turned off, malformed text gives a discarded value instead of a throw.
  const Json doc = Json::parse(collection.toStdString(), nullptr, false);
  const Json* features = jsonField(doc, "features");
  if (!features || !features->is_array() || features->empty()) return std::nullopt;
  const Json* geometry = jsonField(features->front(), "geometry");
  return geometry ? *geometry : Json();
}

}  // namespace

QFuture<std::optional<MergeAttrPolicy>> MapEditPart::_showMergeAttrPolicyDialog(int skippedCount,
                                                                                int mergeCount,
                                                                                int selectedCount) {
  // With no host, or once the map is unmounted, the answer is none at once, which
  // `_mergeSelectedFeatures` takes as a cancel.
  if (!_map.host() || !_map.mounted())
    return QtFuture::makeReadyFuture(std::optional<MergeAttrPolicy>());
  return showMergeAttrPolicyDialog(_map.host(), skippedCount, mergeCount, selectedCount);
}

QFuture<void> MapEditPart::_showMergeSelectionIssueDialog(const QString& message) {
  if (!_map.host() || !_map.mounted()) return QtFuture::makeReadyFuture();
  return showMergeSelectionIssueDialog(_map.host(), message);
}

QFuture<void> MapEditPart::_mergeSelectedFeatures() {
  const std::shared_ptr<EditSession> session = _editSession;
  if (!session) return QtFuture::makeReadyFuture();
  QList<int> indices;
  for (int i : session->selected)
    if (i >= 0 && i < session->working.length() && !indices.contains(i)) indices << i;
  // Working order replaces the order of selection, so the plan sees the same input however the
  // features were picked.
  std::sort(indices.begin(), indices.end());
  if (indices.size() < 2) return QtFuture::makeReadyFuture();

  QList<EditableFeature> examined;
  for (int i : indices) examined << session->working[i];
  const SelectedPolygonMergePlan plan = selectedPolygonMergePlan(examined);
  const int selectedCount = int(indices.size());
  // Exactly one group with at least two members goes on to the merge. Several groups, or none, end
  // here with a message and no change to the session.
  if (plan.groupCount > 1)
    return _showMergeSelectionIssueDialog(
        mergeSeveralGroupsMessage(selectedCount, plan.groupCount));
  if (plan.groupCount != 1 || plan.indices.size() < 2)
    return _showMergeSelectionIssueDialog(mergeNoGroupMessage(selectedCount));

  QList<int> mergeIndices;
  QList<EditableFeature> toMerge;
  // The plan's indices are positions in `examined`, not in the working list, and have to be
  // translated. With `indices` {3, 7, 9} and plan indices {0, 2}, `mergeIndices` becomes {3, 9}
  // and feature 7 is left out.
  for (int p : plan.indices) {
    mergeIndices << indices[p];
    toMerge << examined[p];
  }
  const int skipped = plan.skippedCount;
  // Taken before the dialog opens and compared after it closes, to tell whether `mergeIndices`
  // still point at the same features.
  const int version = session->version;
  Completer<void> done;
  whenFinished(
      _showMergeAttrPolicyDialog(skipped, int(mergeIndices.size()), selectedCount), &_map,
      [=, this](const QFuture<std::optional<MergeAttrPolicy>>& asked) {
        const std::optional<MergeAttrPolicy> policy = resultOf(asked).value_or(std::nullopt);
        // The indices were read before the dialog: a session changed meanwhile (by the
        // assistant, say) would have the merge remove the wrong features.
        if (!policy || !_isOpen(session) || session->version != version) return done.complete();
        // The paths above complete `done` directly because nothing is held yet. From here the busy
        // flag is set, so each later path has to end in `finish`, which releases it.
        if (!_beginEditAsyncOp()) return done.complete();
        const AttrMap attrs = mergeAttrsByPolicy(toMerge, *policy);
        QFuture<QString> run;
        // Building the input or starting the union may throw before there is a future. Turning
        // that into a failed future sends it through the callback below, where errors are reported
        // and the busy flag is released in one place.
        try {
          QList<std::pair<Json, Json>> parts;
          for (const EditableFeature& f : toMerge)
            parts << std::pair{_editableGeometryJson(f), Json::object()};
          run = unionFeaturesAsync(_featureCollectionText(parts), attrsJson(attrs));
        } catch (...) {
          Completer<QString> failed;
          failed.fail(std::current_exception());
          run = failed.future();
        }
        whenFinished(run, &_map, [=, this](const QFuture<QString>& f) {
          // The flag is released before `done` completes, so whoever waits on the returned future
          // can start another edit straight away.
          const auto finish = [&] {
            _endEditAsyncOp(session);
            done.complete();
          };
          // The session may have been closed while the union ran; its result is then dropped
          // without a message.
          if (!_isOpen(session)) return finish();
          try {
            // A cancelled future has no result to read, so it is turned into an error for the
            // catch below.
            if (f.isCanceled()) throw std::runtime_error("已取消");
            const QString result = QFuture<QString>(f).result();  // rethrows a failure
            // No feature at all means an empty union. A feature with a null geometry, or one that
            // can't be converted to the session's geometry type, is reported separately as
            // unusable.
            const std::optional<Json> geometry = firstGeometry(result);
            if (!geometry) {
              _map.messages().error(QStringLiteral("合并失败：几何并集为空"));
              return finish();
            }
            const std::optional<EditableFeature> merged =
                geometry->is_object() ? _geometryToEditable(*geometry, session->geometryType, attrs)
                                      : std::nullopt;
            if (!merged) {
              _map.messages().error(QStringLiteral("合并失败：结果几何不可用"));
              return finish();
            }
            _map.setState([&] {
              session->apply(std::make_unique<MergeFeaturesCmd>(mergeIndices, *merged));
              _map.layers().markChanged(LayerChange::editSession);
            });
            _map.render()._pushStats();
            _map.render()._scheduleGpu();
            QString text = QStringLiteral("已合并 %1 个要素").arg(mergeIndices.size());
            // With 4 features selected and 3 merged, the message gives 3 merged and 1 skipped; the
            // second part is left out when nothing was skipped.
            if (skipped >= 1) text += QStringLiteral("，跳过 %1 个").arg(skipped);
            _map.messages().toast(text);
          } catch (...) {
            _map.messages().error(QStringLiteral("合并失败：") +
                                  _errorText(std::current_exception()));
          }
          finish();
        });
      });
  return done.future();
}

}  // namespace terrakit
