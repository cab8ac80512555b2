/*
 * Opens edit sessions on map layers, one at a time, and switches the tool of the open one.
 * _enterEdit builds a session, lets it start asynchronously and stores it in _editSession once
 * that has succeeded; until then _editPreparing turns further requests away. The other actions
 * have an effect only while a session is stored. Both fields change inside the map's setState
 * here.
 */
#include "features/map/parts/map_edit_part.h"

#include "core/async/when_finished.h"
#include "features/editing/edit_session.h"
#include "features/layers/map_layer.h"
#include "features/map/map_view_state.h"
#include "features/map/parts/map_panels_part.h"
#include "features/map/parts/map_render_part.h"

namespace terrakit {

MapEditPart::MapEditPart(MapViewState& map) : _map(map) {}

MapEditPart::~MapEditPart() = default;

bool MapEditPart::_deleteSelectedEditTarget() {
  if (!_editSession) return false;
  // The session's selection arrives with the editor; nothing can be selected yet.
  _map.panels()._toast(QStringLiteral("请先选中要删除的要素或顶点"));
  return true;
}

// The returned future also completes after a refusal or a failed start and carries no result, so a
// caller that needs the outcome has to look at hasSession().
QFuture<void> MapEditPart::_enterEdit(const std::shared_ptr<MapLayer>& layer) {
  if (!layer) return QtFuture::makeReadyFuture();
  if (_editPreparing) {
    _map.panels()._toast(QStringLiteral("正在准备编辑，请稍候"));
    return QtFuture::makeReadyFuture();
  }
  if (_editSession) {
    _map.panels()._toast(QStringLiteral("请先应用或放弃当前编辑"));
    return QtFuture::makeReadyFuture();
  }
  // The number ties the callbacks below to this request: if _enterGeneration has moved on or the
  // map is no longer mounted, they neither store the session nor touch _editPreparing.
  const int g = ++_enterGeneration;
  _map.setState([this] { _editPreparing = true; });
  auto session = std::make_shared<EditSession>(layer);
  Completer<void> done;
  const auto finishPreparing = [this, g] {
    if (_map.mounted() && g == _enterGeneration && _editPreparing) {
      _map.setState([this] { _editPreparing = false; });
    }
  };
  whenFinished(session->beginAsync(), &_map,
               [this, g, session, layer, done, finishPreparing](const QFuture<void>& f) {
                 const bool current = _map.mounted() && g == _enterGeneration;
                 try {
                   QFuture<void>(f).waitForFinished();  // rethrows a failure
                   if (current) {
                     _map.setState([&] {
                       _editPreparing = false;
                       session->mode = EditMode::select;
                       _editSession = session;
                       // The map's own feature selection is dropped in the same state change that
                       // stores the session.
                       _map._selectedFeatureIndex.reset();
                       _map._selectedFeatureIds.clear();
                     });
                     _map._layersDirty = true;
                     _map._syncUnsavedWork();
                     _map.render()._scheduleGpu();
                     _map.panels()._toast(QStringLiteral("已进入编辑：") + layer->name);
                   }
                 } catch (const std::exception& e) {
                   if (current) {
                     _map.panels()._toast(
                         QStringLiteral("进入编辑失败：") + QString::fromUtf8(e.what()),
                         MapToastKind::error);
                   }
                 } catch (...) {
                   if (current) {
                     _map.panels()._toast(QStringLiteral("进入编辑失败："), MapToastKind::error);
                   }
                 }
                 // After a success this changes nothing, because _editPreparing is already false;
                 // after a failure it is what lets the next _enterEdit through.
                 finishPreparing();
                 done.complete();
               });
  return done.future();
}

void MapEditPart::_setEditMode(EditMode mode) {
  if (!_editSession) return;
  _map.setState([&] { _editSession->mode = mode; });
}

}  // namespace terrakit
