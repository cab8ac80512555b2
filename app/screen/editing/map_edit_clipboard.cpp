// Copy and paste of features in the edit session.
#include "features/editing/edit_clipboard.h"
#include "features/editing/edit_commands.h"
#include "features/editing/edit_session.h"
#include "features/layers/map_layer.h"
#include "features/map/map_view_state.h"
#include "features/map/parts/map_panels_part.h"
#include "features/map/parts/map_render_part.h"
#include "screen/editing/map_edit_part.h"

#include <algorithm>

namespace terrakit {

namespace {

// The indices of the map's feature selection that lie on `layer`'s features.
QList<int> selectedIndicesInRange(const QList<int>& ids, const MapLayer& layer) {
  QList<int> out;
  // A layer without data counts as having no features, so none of the ids pass.
  const int n = layer.data ? layer.data->featureCount : 0;
  for (int i : ids)
    if (i >= 0 && i < n) out << i;
  return out;
}

}  // namespace

bool MapEditPart::_geometryTypesCompatibleForEdit(const QString& source, const QString& session) {
  return geometryTypesCompatibleForEdit(source, session);
}

// Answers from the ids and geometry types alone, without copying a feature. The session's own
// layer is no reference layer and gives false.
bool MapEditPart::_hasSelectedReferenceFeaturesForEdit(const EditSession& session) const {
  const std::shared_ptr<MapLayer>& layer = _map.selection().layer();
  const QList<int>& ids = _map.selection().ids();
  if (!layer || layer == session.layer || !layer->data || ids.isEmpty()) return false;
  if (!_geometryTypesCompatibleForEdit(layer->data->geometryType, session.geometryType))
    return false;
  return !selectedIndicesInRange(ids, *layer).isEmpty();
}

QList<EditableFeature> MapEditPart::_selectedReferenceFeaturesForEdit(
    const EditSession& session) const {
  const std::shared_ptr<MapLayer>& layer = _map.selection().layer();
  if (!layer || layer == session.layer || !layer->data) return {};
  return copyLayerFeaturesForEdit(_map.selection().ids(), *layer, session.geometryType);
}

QSet<QString> MapEditPart::_defaultPasteClearFields(EditSession& session) const {
  return pasteClearFieldsOf(session._fieldOrder());
}

// Selected features of the session come first; the map selection on another layer is copied only
// when the session has no valid selected index. If neither gives a feature, the clipboard keeps
// what it held.
void MapEditPart::_copySelectedEditFeatures() {
  const std::shared_ptr<EditSession> session = _editSession;
  if (!session) return;
  QList<int> indices;
  for (int i : session->selected)
    if (i >= 0 && i < session->working.length()) indices << i;
  // Puts the copies in working-list order, each feature once: a selection of {5, 2, 5} copies 2
  // and then 5.
  std::sort(indices.begin(), indices.end());
  indices.erase(std::unique(indices.begin(), indices.end()), indices.end());
  if (!indices.isEmpty()) {
    QList<EditableFeature> copies;
    copies.reserve(indices.size());
    for (int i : indices) copies << session->working[i].clone();
    _map.setState([&] {
      _editClipboard = std::move(copies);
      // Copies from the session would land exactly on their originals, so pasting shifts them.
      // Features from a reference layer keep their place, hence false further down.
      _pasteOffset = true;
    });
    _map.messages().toast(QStringLiteral("已复制 %1 个要素").arg(_editClipboard.size()));
    return;
  }
  QList<EditableFeature> reference = _selectedReferenceFeaturesForEdit(*session);
  if (reference.isEmpty()) return;
  _map.setState([&] {
    _editClipboard = std::move(reference);
    _pasteOffset = false;
  });
  _map.messages().toast(QStringLiteral("已复制参考图层 %1 个要素").arg(_editClipboard.size()));
}

void MapEditPart::_pasteEditFeatures() {
  const std::shared_ptr<EditSession> session = _editSession;
  if (!session || _editClipboard.isEmpty()) return;
  if (_editBusy) {
    _busyRefusal();
    return;
  }
  QPointF offset;
  const double scale = _map.camera().scale();
  // The shift shrinks as the scale grows: at a scale of 0.5 it is 24 map units in x and y, at 2 it
  // is 6. A scale of zero leaves the offset at zero and avoids the division.
  if (_pasteOffset && scale > 0) offset = QPointF(12 / scale, 12 / scale);
  QList<EditableFeature> copies =
      cloneFeaturesForPaste(_editClipboard, _defaultPasteClearFields(*session), offset);
  // Counted here because the list is moved into the command below and its size can't be relied on
  // afterwards.
  const qsizetype n = copies.size();
  _map.setState([&] {
    session->apply(std::make_unique<AddFeaturesCmd>(std::move(copies), QStringLiteral("粘贴要素")));
    _map.layers().markChanged(LayerChange::editSession);
  });
  _map.render()._scheduleGpu();
  _map.messages().toast(QStringLiteral("已粘贴 %1 个要素").arg(n));
}

}  // namespace terrakit
