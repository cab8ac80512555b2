#include "features/map/parts/map_panels_part.h"

#include "core/async/when_finished.h"
#include "core/widgets/app_dialogs.h"
#include "core/widgets/app_toast.h"
#include "features/basemaps/base_map_source.h"
#include "features/layers/layer_geojson.h"
#include "features/layers/map_layer.h"
#include "features/map/map_view_state.h"
#include "features/map/parts/map_edit_part.h"
#include "features/map/parts/map_label_part.h"
#include "features/map/parts/map_raster_part.h"
#include "features/map/parts/map_render_part.h"
#include "features/panels/layer_action_icons.h"
#include "features/panels/layer_toolbar_part.h"
#include "features/raster/raster_overlay.h"
#include "features/status/map_background_picker.h"

#include <QDebug>

#include <algorithm>

namespace terrakit {

namespace {

// Icons are data; two are the same icon when every element matches.
bool sameIcon(const AppIconDescription& a, const AppIconDescription& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [](const AppSvgElement& x, const AppSvgElement& y) {
                      return x.tag == y.tag && x.attributes == y.attributes;
                    });
}

}  // namespace

MapPanelsPart::MapPanelsPart(MapViewState& map) : _map(map) {}

void MapPanelsPart::_toast(const QString& message, MapToastKind kind) {
  if (!_map.mounted()) return;
  lastToast = message;
  lastToastKind = kind;
  qInfo().noquote() << message;
  static constexpr AppToastKind kinds[] = {AppToastKind::info, AppToastKind::success,
                                           AppToastKind::warning, AppToastKind::error};
  AppToast::show(_map.host(), message, kinds[int(kind)]);
}

void MapPanelsPart::_toast(const QString& message, std::optional<QColor> icon,
                           const AppIconDescription& iconData) {
  switch (_toastKind(iconData, icon)) {
    case AppToastKind::success:
      return _toast(message, MapToastKind::success);
    case AppToastKind::warning:
      return _toast(message, MapToastKind::warning);
    case AppToastKind::error:
      return _toast(message, MapToastKind::error);
    default:
      return _toast(message, MapToastKind::info);
  }
}

AppToastKind MapPanelsPart::_toastKind(const AppIconDescription& iconData,
                                       std::optional<QColor> icon) {
  if (sameIcon(iconData, AppIcons::checkCircle())) return AppToastKind::success;
  if (sameIcon(iconData, AppIcons::warningTriangle())) return AppToastKind::warning;
  if (sameIcon(iconData, AppIcons::alertCircle())) return AppToastKind::error;
  if (icon && icon->rgba() == kMapToastDangerRed) return AppToastKind::error;
  return AppToastKind::info;
}

QString MapPanelsPart::_analysisGeoJson(const MapLayer& layer) const {
  if (!layer.data) return layerDataToGeoJson(LayerData());
  if (layer.data->fetchedAttrs.isEmpty()) return layerDataToGeoJson(*layer.data);
  // Records read lazily live in the cache; the text carries them too.
  LayerData copy = *layer.data;
  copy.attrs.clear();
  copy.attrs.reserve(copy.featureCount);
  for (int i = 0; i < copy.featureCount; ++i) {
    const AttrMap* a = layer.data->attrsAt(i);
    copy.attrs << (a ? *a : AttrMap());
  }
  return layerDataToGeoJson(copy);
}

void MapPanelsPart::_fitWorkbenchLayers() {
  if (_map._layers.isEmpty()) {
    _toast(QStringLiteral("请先加载图层后再定位全图"), MapToastKind::warning);
    return;
  }
  QList<LRefPtr> entries;
  for (const auto& ref : _map._layers)
    if (ref->visible()) entries << ref;
  if (entries.isEmpty()) entries = _map._layers;
  // Tile entries take their extent from the MBTiles metadata there.
  LayerToolbarPart(_map)._fitSelectionBounds(entries);
}

void MapPanelsPart::_removeItem(const LRefPtr& item) {
  if (!item || _map._indexOf(item.get()) < 0) return;
  _map.setState([&] {
    if (item->isRaster()) _map.raster()._disposeRasterEntry(*item->overlay());
    if (_map._activeRef == item) {
      _map._activeRef.reset();
      _map._nonLayerActive.reset();
    }
    const QString id = item->id();
    _map._selectedLayerIds.remove(id);
    _map._editedNotExported.remove(id);
    if (item->isVector()) {
      const auto& layer = item->layer();
      if (_map._selectedFeatureLayer == layer) {
        _map._selectedFeatureLayer.reset();
        _map._selectedFeatureIds.clear();
        _map._selectedFeatureIndex.reset();
      }
      if (_map._highlightLayer == layer) {
        _map._highlightLayer.reset();
        _map._highlightIndices.clear();
      }
    }
    _map._layers.removeAt(_map._indexOf(item.get()));
    if (item->isVector()) _map._layersDirty = true;
  });
  _map.render()._pushStats();
  _map.render()._scheduleGpu();
  _map.labels()._reselectIfLabeled();
  _map._scheduleRecentLayersPersist();
  _map._syncUnsavedWork();
  _map.raster()._bumpDrapeEpoch();
}

QFuture<void> MapPanelsPart::_confirmRemoveItem(const LRefPtr& item) {
  if (!item || !_map.host()) return QtFuture::makeReadyFuture();
  AppConfirmDialogOptions o;
  o.title = QStringLiteral("移除图层");
  o.message = QStringLiteral("确定要移除图层「") + item->name() +
              QStringLiteral("」吗？\n该操作不会删除源文件，但需要重新加载才能恢复显示。");
  o.confirmLabel = QStringLiteral("移除");
  o.tone = AppFeedbackTone::danger;
  Completer<void> done;
  whenFinished(showAppConfirmDialog(_map.host(), o), &_map,
               [this, item, done](const QFuture<bool>& f) {
                 if (futureBool(f) && _map.mounted()) _removeItem(item);
                 done.complete();
               });
  return done.future();
}

void MapPanelsPart::_sendItemToBottom(const LRefPtr& item) {
  if (!item || _map._indexOf(item.get()) < 0) return;
  _map.setState([&] {
    _map._layers.removeAt(_map._indexOf(item.get()));
    _map._layers.append(item);
    if (item->isVector()) _map._layersDirty = true;
  });
  _map.render()._scheduleGpu();
  _toast(QStringLiteral("已置底「") + item->name() + QStringLiteral("」"), std::nullopt,
         LayerActionIcons::stackedSquares());
}

void MapPanelsPart::_toggleSelectionVisible(const QList<LRefPtr>& items) {
  if (items.isEmpty()) return;
  const bool target =
      std::none_of(items.begin(), items.end(), [](const LRefPtr& r) { return r->visible(); });
  bool vectorChanged = false;
  _map.setState([&] {
    for (const auto& r : items) {
      if (r->visible() != target && r->isVector()) vectorChanged = true;
      r->setVisible(target);
    }
    if (vectorChanged) _map._layersDirty = true;
  });
  if (vectorChanged) _map.render()._scheduleGpu();
  _map.labels()._reselectIfLabeled();
  _map._scheduleRecentLayersPersist();
  _map.raster()._bumpDrapeEpoch();
}

void MapPanelsPart::_syncTitleToolbar() {
  // An edit session shows the edit toolbar in place of every other toolbar.
  if (_map.edit()._syncEditTitleToolbar()) return;
  // The other context toolbars arrive with the toolbar choice; nothing else is published yet.
}

void MapPanelsPart::_pickMapBgColor() {
  if (!_map.mounted()) return;
  pickMapBackgroundColor(_map.host(), _map.params().mapBgColor);
}

void MapPanelsPart::_setBaseMapCardShown(bool shown) { _baseMapCardShown = shown; }

void MapPanelsPart::_setBaseMapVisible(int index, bool visible) {
  if (index < 0 || index >= _map._baseMaps.size()) return;
  _map.setState([&] { _map._baseMaps[index]->visible = visible; });
}

void MapPanelsPart::_reorderBaseMaps(int from, int dropGap) {
  auto& list = _map._baseMaps;
  if (from < 0 || from >= list.size() || dropGap < 0 || dropGap > list.size()) return;
  const int to = dropGap > from ? dropGap - 1 : dropGap;
  if (to == from) return;
  _map.setState([&] {
    auto entry = list.takeAt(from);
    list.insert(to, std::move(entry));
  });
}

void MapPanelsPart::dispose() {
  _baseMapCardShown = false;
  tableSourceHook = nullptr;
}

}  // namespace terrakit
