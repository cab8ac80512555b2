// The hole and part manager of one selected polygon: delete a hole or split the parts.
#include "core/async/when_finished.h"
#include "features/editing/edit_commands.h"
#include "features/editing/edit_session.h"
#include "features/editing/hole_part_manager_dialog.h"
#include "features/editing/parts_and_holes.h"
#include "features/map/map_view_state.h"
#include "features/map/parts/map_panels_part.h"
#include "features/map/parts/map_render_part.h"
#include "screen/editing/map_edit_part.h"

namespace terrakit {

// Entries out of range are dropped and duplicates counted once, so a stale selection can't produce
// a bad index. `primary` counts just when no valid entry is left; two valid entries give none even
// if `primary` is set. With 5 working features, {2, 9} gives 2, {1, 3} gives none, and an empty
// selection with `primary` 4 gives 4.
std::optional<int> MapEditPart::_singleSelectedEditFeatureIndex(const EditSession& session) const {
  const int n = session.working.length();
  QList<int> valid;
  for (int i : session.selected)
    if (i >= 0 && i < n && !valid.contains(i)) valid << i;
  if (valid.size() == 1) return valid.first();
  if (valid.size() > 1) return std::nullopt;
  if (session.primary && *session.primary >= 0 && *session.primary < n) return session.primary;
  return std::nullopt;
}

QFuture<std::optional<HolePartManagerResult>> MapEditPart::_showHolePartManagerDialog(
    int index, const EditableFeature& feature) {
  // The view is described before the dialog opens, so a hole index in the answer refers to the
  // feature as it was then. `_askHolePartAction`, when set, answers in place of the dialog.
  const HolePartManagerView view = describeHolePartManager(index, describeEditableParts(feature));
  return _askHolePartAction ? _askHolePartAction(view)
                            : showHolePartManagerDialog(_map.host(), view);
}

QFuture<void> MapEditPart::_showHolePartManager() {
  const std::shared_ptr<EditSession> session = _editSession;
  if (!session) return QtFuture::makeReadyFuture();
  const std::optional<int> target = _singleSelectedEditFeatureIndex(*session);
  if (!target) {
    _map.messages().toast(QStringLiteral("请先选中一个面要素"));
    return QtFuture::makeReadyFuture();
  }
  const int index = *target;
  if (!session->working[index].isPolygon()) {
    _map.messages().toast(QStringLiteral("当前要素不是面，不能管理洞/部件"));
    return QtFuture::makeReadyFuture();
  }
  // The callback holds a copy of `done`, and each way out of it has to complete it, or the
  // returned future would stay pending.
  Completer<void> done;
  whenFinished(
      _showHolePartManagerDialog(index, session->working[index]), &_map,
      [this, session, index, done](const QFuture<std::optional<HolePartManagerResult>>& f) {
        // A dialog future that ends without a result counts as no choice.
        const std::optional<HolePartManagerResult> choice = resultOf(f).value_or(std::nullopt);
        // The dialog may have stayed open a while: act only on the same session and feature.
        if (!choice || !_isOpen(session) || index >= session->working.length() ||
            !session->working[index].isPolygon()) {
          done.complete();
          return;
        }
        // Tested after the dialog, since an asynchronous edit may have begun while it was open and
        // must not have the working list changed under it.
        if (_editBusy) {
          _busyRefusal();
          done.complete();
          return;
        }
        const EditableFeature& current = session->working[index];
        QList<EditableFeature> replacement;
        QString label, message;
        if (choice->kind == HolePartActionKind::explodeParts) {
          replacement = explodeEditableParts(current);
          // One part leaves nothing to split. Returning before `apply` keeps an empty step out of
          // the history.
          if (replacement.size() < 2) {
            _map.messages().toast(QStringLiteral("该要素不是多部件面"));
            done.complete();
            return;
          }
          label = QStringLiteral("拆分部件");
          message = QStringLiteral("已拆分为 %1 个部件").arg(replacement.size());
        } else {
          // A missing hole index and a hole that can no longer be removed end the same way, with
          // the feature untouched.
          const std::optional<EditableFeature> without =
              choice->holeIndex ? removeEditableHole(current, *choice->holeIndex) : std::nullopt;
          if (!without) {
            _map.messages().toast(QStringLiteral("该洞已不存在"));
            done.complete();
            return;
          }
          replacement = {*without};
          label = QStringLiteral("删除洞");
          message = QStringLiteral("已删除洞");
        }
        QMap<int, QList<EditableFeature>> replacements;
        // Maps a working index to the features that take its place: splitting feature 4 into three
        // parts gives 4 → [a, b, c], deleting a hole gives 4 → [a].
        replacements.insert(index, replacement);
        _map.setState([&] {
          session->apply(std::make_unique<ReplaceFeaturesCmd>(std::move(replacements), label));
          _map.layers().markChanged(LayerChange::editSession);
        });
        _map.render()._scheduleGpu();
        _map.messages().success(message);
        done.complete();
      });
  return done.future();
}

}  // namespace terrakit
