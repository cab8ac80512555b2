#include "features/map/parts/map_panels_part.h"

#include "core/async/when_finished.h"
#include "core/widgets/app_dialogs.h"
#include "core/widgets/app_toast.h"
#include "core/widgets/layer_action_icons.h"
#include "features/basemaps/base_map_source.h"
#include "features/layers/layer_geojson.h"
#include "features/layers/map_layer.h"
#include "features/map/map_view_state.h"
#include "features/map/parts/map_edit_part.h"
#include "features/map/parts/map_label_part.h"
#include "features/map/parts/map_print_part.h"
#include "features/map/parts/map_raster_part.h"
#include "features/map/parts/map_render_part.h"
#include "features/map/parts/map_terrain_3d_part.h"
#include "features/map/parts/map_topology_part.h"
#include "features/raster/raster_overlay.h"
#include "features/status/map_background_picker.h"
#include "features/toolbars/layer_toolbar_part.h"
#include "features/toolbars/layer_toolbar_selection.h"
#include "features/toolbars/title_toolbar.h"

#include <QDebug>
#include <QMenu>
#include <QPointer>
#include <QSlider>
#include <QWidget>

#include <algorithm>
#include <utility>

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

void MapPanelsPart::toast(const QString& message, UserMessageKind kind) {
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
      return success(message);
    case AppToastKind::warning:
      return warning(message);
    case AppToastKind::error:
      return error(message);
    default:
      return toast(message);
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
    warning(QStringLiteral("请先加载图层后再定位全图"));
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
      if (const auto& layer = item->layer()) _map.selection().forgetLayer(*layer);
    }
    _map._layers.removeAt(_map._indexOf(item.get()));
    if (item->isVector()) _map.markLayersChanged(LayerChange::removed);
  });
  _map.render()._pushStats();
  _map.render()._scheduleGpu();
  _map.labels()._reselectIfLabeled();
  _map._scheduleRecentLayersPersist();
  _map._syncUnsavedWork();
  _map.terrain3D()._bumpDrapeEpoch();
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
    if (item->isVector()) _map.markLayersChanged(LayerChange::order);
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
    if (vectorChanged) _map.markLayersChanged(LayerChange::visibility);
  });
  if (vectorChanged) _map.render()._scheduleGpu();
  _map.labels()._reselectIfLabeled();
  _map._scheduleRecentLayersPersist();
  _map.terrain3D()._bumpDrapeEpoch();
}

void MapPanelsPart::_syncTitleToolbar() {
  // An edit session shows the edit toolbar in place of every other toolbar; its part
  // publishes it.
  if (_map.edit()._syncEditTitleToolbar()) return;

  // The first rule that applies wins. Only the signature is worked out here; the content is
  // built when the signature changed, so a rebuild that changes nothing a signature covers
  // (a pan, a zoom) builds no widget and never touches the title bar.
  std::optional<QString> sig;
  std::function<QWidget*()> build;
  const QList<LRefPtr> selected = _map._selectedRefs();
  const bool noLayerSelected = _map._selectedLayerIds.isEmpty();
  const std::optional<ActiveSelection> active = _map._activeSelection();
  const auto activeGroupIs = [&](ActiveSelectionGroup group) {
    return noLayerSelected && active && active->group == group;
  };
  std::shared_ptr<MapLayer> topologyTarget;
  const auto topologyInCharge = [&] {
    const MapTopologyPart& t = _map.topology();
    if (!t._topologyWorkbenchActive && !t._topologyHasResults()) return false;
    topologyTarget = t._topologyTargetLayer();
    return topologyTarget != nullptr;
  };

  if (_map.terrain3D()._terrain3DOn) {
    if (selected.size() == 1) {
      const LRefPtr entry = selected.first();
      const bool joined =
          LayerToolbarSelection::_resolveToolbarSpec(selected, ViewMode::d3).showTerrainPanel;
      sig = TitleToolbars::_terrain3DPublishSig(_map) + QStringLiteral("::") +
            _toolbarPublishSig(LayerToolbarSelection::_classifyToolbar(selected), selected);
      build = [this, entry, joined] {
        return joined ? TitleToolbars::_build3DHybridToolbarContent(_map, entry)
                      : TitleToolbars::_build3DLayerOnlyToolbarContent(_map, entry);
      };
    } else {
      sig = TitleToolbars::_terrain3DPublishSig(_map);
      build = [this] { return TitleToolbars::_build3DToolbarContent(_map); };
    }
  } else if (_map.print()._printLayoutMode) {
    sig = TitleToolbars::_printLayoutPublishSig(_map);
    build = [this] { return TitleToolbars::_buildPrintLayoutTitleToolbarContent(_map); };
  } else if (activeGroupIs(ActiveSelectionGroup::onlineTerrain)) {
    const QString id = active->id;
    sig = TitleToolbars::_onlineTerrainPublishSig(_map, id);
    build = [this, id] { return TitleToolbars::_buildOnlineTerrainToolbarContent(_map, id); };
  } else if (activeGroupIs(ActiveSelectionGroup::onlineSatellite)) {
    // The selection names the base map by its id; its toolbar and signature go by name.
    QString name = active->id;
    for (const auto& source : std::as_const(_map._baseMaps))
      if (source->id == active->id) name = source->name;
    sig = TitleToolbars::_onlineSatellitePublishSig(_map, name);
    build = [this, name] { return _map._buildOnlineSatelliteToolbarContent(name); };
  } else if (topologyInCharge()) {
    sig = _map.topology()._topologyWorkbenchPublishSig(*topologyTarget);
    build = [this, target = topologyTarget] {
      return _map.topology()._buildTopologyToolbarContent(target);
    };
  } else if (noLayerSelected) {
    sig = _workbenchToolbarPublishSig();
    build = [this] { return _buildWorkbenchToolbarContent(); };
  } else {
    const ToolbarForm form = LayerToolbarSelection::_classifyToolbar(selected);
    // Selected ids that name no entry: no toolbar at all.
    if (form != ToolbarForm::none) {
      sig = _toolbarPublishSig(form, selected);
      build = [this, form, selected] { return _buildLayerToolbarContent(form, selected); };
    }
  }

  if (sig == _lastTitleToolbarSig) return;
  _publishTitleToolbar(build ? build() : nullptr, sig);
}

void MapPanelsPart::_publishTitleToolbar(QWidget* content, const std::optional<QString>& sig) {
  if (sig == _lastTitleToolbarSig) {
    // Content made for an unchanged signature goes unused.
    if (content && !content->parent()) delete content;
    return;
  }
  _lastTitleToolbarSig = sig;
  // Held by the map widget, hidden, until the title bar takes it; it goes with the map
  // widget when the publish is dropped.
  if (content && !content->parent() && _map.host()) {
    content->hide();
    content->setParent(_map.host());
  }
  // The notifier is set after the frame, never while the map screen is being built. Each
  // publish is its own call, so several in one frame land in order and the last one wins.
  QPointer<QWidget> host(_map.host());
  QPointer<QWidget> shown(content);
  QMetaObject::invokeMethod(
      &_map,
      [this, host, shown] {
        if (host && _map.mounted()) _showTitleToolbar(shown);
      },
      Qt::QueuedConnection);
}

void MapPanelsPart::_showTitleToolbar(QWidget* content) {
  ValueNotifier<QPointer<QWidget>>* tray = _map.params().titleToolbar;
  if (!tray) return;
  QWidget* current = tray->value().data();
  if (current && content && current != content && current->objectName() == content->objectName()) {
    // An open menu, or a slider being dragged, keeps its toolbar until it is let go; the newest
    // content is shown then.
    QObject* holder = nullptr;
    for (QMenu* menu : current->findChildren<QMenu*>()) {
      if (menu->isVisible()) {
        holder = menu;
        break;
      }
    }
    if (!holder) {
      for (QSlider* slider : current->findChildren<QSlider*>()) {
        if (slider->isSliderDown()) {
          holder = slider;
          break;
        }
      }
    }
    if (holder) {
      // A toolbar that waited and was never shown is superseded.
      if (_heldTitleToolbar && _heldTitleToolbar != content) _heldTitleToolbar->deleteLater();
      _heldTitleToolbar = content;
      if (_heldForMenu != holder) {
        _heldForMenu = holder;
        const auto release = [this] {
          _heldForMenu.clear();
          QPointer<QWidget> held = std::exchange(_heldTitleToolbar, nullptr);
          if (held && _map.mounted()) _showTitleToolbar(held);
        };
        const auto once = Qt::ConnectionType(Qt::QueuedConnection | Qt::SingleShotConnection);
        if (auto* menu = qobject_cast<QMenu*>(holder)) {
          QObject::connect(menu, &QMenu::aboutToHide, &_map, release, once);
        } else {
          QObject::connect(static_cast<QSlider*>(holder), &QSlider::sliderReleased, &_map, release,
                           once);
        }
      }
      return;
    }
  }
  if (_heldTitleToolbar && _heldTitleToolbar != content) _heldTitleToolbar->deleteLater();
  _heldTitleToolbar.clear();
  tray->setValue(content);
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
