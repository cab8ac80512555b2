// The layer list and its selection: the active entry, the selected ids and the non-layer
// active item, with the rules every operation on them follows.
#include "features/basemaps/base_map_source.h"
#include "features/layers/map_layer.h"
#include "features/map/map_terrain_3d.h"
#include "features/map/map_topology.h"
#include "features/map/map_view_state.h"
#include "features/map/parts/map_edit_part.h"
#include "features/map/parts/map_label_part.h"
#include "features/map/parts/map_raster_part.h"
#include "features/map/parts/map_render_part.h"
#include "features/map/toolbar_selection_state.h"
#include "features/raster/raster_overlay.h"

#include <QGuiApplication>

#include <algorithm>

namespace terrakit {

QList<std::shared_ptr<MapLayer>> MapViewState::_vectorLayers() const {
  QList<std::shared_ptr<MapLayer>> out;
  for (const auto& ref : _layers) {
    if (ref->isVector()) out.append(ref->layer());
  }
  return out;
}

QList<LRefPtr> MapViewState::_selectedRefs() const {
  QList<LRefPtr> out;
  for (const auto& ref : _layers) {
    if (_selectedLayerIds.contains(ref->id())) out.append(ref);
  }
  return out;
}

std::optional<ActiveSelection> MapViewState::_activeSelection() const {
  if (_activeRef) return ActiveSelection{ActiveSelectionGroup::layer, _activeRef->id()};
  return _nonLayerActive;
}

bool MapViewState::_multiSelectModifier(std::optional<Qt::KeyboardModifiers> modifiers) const {
  const Qt::KeyboardModifiers m = modifiers            ? *modifiers
                                  : _keyboardModifiers ? _keyboardModifiers()
                                                       : QGuiApplication::queryKeyboardModifiers();
  return m.testFlag(Qt::ShiftModifier) && !m.testFlag(Qt::ControlModifier) &&
         !m.testFlag(Qt::MetaModifier);
}

LRefPtr MapViewState::_refById(const QString& id) const {
  for (const auto& ref : _layers) {
    if (ref->id() == id) return ref;
  }
  return nullptr;
}

int MapViewState::_indexOf(const LRef* ref) const {
  for (int i = 0; i < _layers.size(); ++i) {
    if (_layers[i].get() == ref) return i;
  }
  return -1;
}

void MapViewState::clearTopologyIfChanged(bool changed) {
  if (changed) _topologyView->_emptyTopologyLists();
}

void MapViewState::_selectItem(const LRefPtr& item,
                               std::optional<Qt::KeyboardModifiers> modifiers) {
  if (_edit->hasSession() || !item) return;
  const bool multi = _multiSelectModifier(modifiers);
  const bool changed = item != _activeRef;
  setState([&] {
    const QString id = item->id();
    if (multi) {
      if (!_selectedLayerIds.remove(id)) _selectedLayerIds.insert(id);
      if (_selectedLayerIds.contains(id)) {
        _activeRef = item;
      } else if (_activeRef == item) {
        // The click took the active entry out: the last one selected of those left takes over.
        _activeRef = _selectedLayerIds.isEmpty() ? nullptr : _refById(_selectedLayerIds.last());
      }
    } else {
      _selectedLayerIds.resetTo(id);
      _activeRef = item;
    }
    clearTopologyIfChanged(changed);
    _nonLayerActive.reset();
  });
  _render->_pushStats();
  if (multi) return;

  if (changed && _params.showTable && _params.showTable->value()) {
    _params.showTable->setValue(false);
  }
  if (item->isVector()) {
    _fitLayer(*item->layer());
  } else if (item->isRaster()) {
    _fitBounds(item->overlay()->mercBounds);
  }
}

void MapViewState::_activateItemForContextMenu(const LRefPtr& item) {
  if (!item) return;
  setState([&] {
    const bool changed = item != _activeRef;
    _selectedLayerIds.resetTo(item->id());
    _activeRef = item;
    _nonLayerActive.reset();
    clearTopologyIfChanged(changed);
  });
}

void MapViewState::_selectNonLayerActive(const ActiveSelection& selection) {
  if (_edit->hasSession()) return;
  const bool changed = _activeSelection() != selection;
  setState([&] {
    const ToolbarSelectionState next =
        ToolbarSelectionState(_activeSelection(), _selectedLayerIds).setActive(selection);
    _nonLayerActive = next.active();
    _selectedLayerIds = next.selectedLayerIds();
    _activeRef.reset();
    clearTopologyIfChanged(changed);
  });
  _render->_pushStats();
}

void MapViewState::_reconcileActiveSelection() {
  if (!_nonLayerActive) return;
  bool exists = true;
  switch (_nonLayerActive->group) {
    case ActiveSelectionGroup::onlineSatellite:
      exists = std::any_of(_baseMaps.begin(), _baseMaps.end(),
                           [&](const auto& b) { return b->id == _nonLayerActive->id; });
      break;
    case ActiveSelectionGroup::onlineTerrain:
      exists = _terrain3DView->_onlineTerrainSourceById(_nonLayerActive->id).has_value();
      break;
    case ActiveSelectionGroup::layer:
      break;
  }
  if (!exists) _nonLayerActive.reset();
}

void MapViewState::_setLayerItemVisible(const LRefPtr& item, bool visible) {
  if (!item) return;
  setState([&] {
    item->setVisible(visible);
    if (item->isVector()) markLayersChanged(LayerChange::visibility);
  });
  _render->_scheduleGpu();
  _labels->_reselectIfLabeled();
  _scheduleRecentLayersPersist();
  _terrain3DView->_bumpDrapeEpoch();
}

void MapViewState::_insertEntryOnTop(const LRefPtr& item) {
  if (!item) return;
  _layers.insert(0, item);
  _activeRef = item;
  _selectedLayerIds.resetTo(item->id());
}

bool MapViewState::_moveEntry(const LRefPtr& item, int index) {
  const int from = item ? _indexOf(item.get()) : -1;
  if (from < 0) return false;
  _layers.move(from, std::clamp(index, 0, int(_layers.size()) - 1));
  if (item->isVector()) markLayersChanged(LayerChange::order);
  return true;
}

void MapViewState::_selectOnlyLayerId(const QString& id) { _selectedLayerIds.resetTo(id); }

bool MapViewState::_activateLayerById(const QString& id) {
  const LRefPtr ref = _refById(id);
  if (!ref) return false;
  setState([&] {
    const bool changed = ref != _activeRef;
    _activeRef = ref;
    _selectedLayerIds.resetTo(id);
    clearTopologyIfChanged(changed);
  });
  return true;
}

void MapViewState::_applyFeaturePickSelection(const LRefPtr& item, bool multiToggleOnSameLayer) {
  if (!item) return;
  _activeRef = item;
  if (!multiToggleOnSameLayer) _selectedLayerIds.resetTo(item->id());
}

}  // namespace terrakit
