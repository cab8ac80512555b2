// What the map screen does when the layer list's selection changes: the statistics, the
// table, the view fitted to a clicked entry, the topology lists of another layer dropped.
#include "features/basemaps/base_map_source.h"
#include "features/layers/map_layer.h"
#include "features/map/map_terrain_3d.h"
#include "features/map/map_topology.h"
#include "features/map/map_view_state.h"
#include "features/map/parts/map_label_part.h"
#include "features/map/parts/map_raster_part.h"
#include "features/map/parts/map_render_part.h"
#include "features/map/toolbar_selection_state.h"
#include "features/raster/raster_overlay.h"

#include <QGuiApplication>

#include <algorithm>

namespace terrakit {

Qt::KeyboardModifiers MapViewState::keyboardModifiers() const {
  return _keyboardModifiers ? _keyboardModifiers() : QGuiApplication::queryKeyboardModifiers();
}

bool MapViewState::_multiSelectModifier(std::optional<Qt::KeyboardModifiers> modifiers) const {
  // A value passed in wins even when it holds no key: a delayed plain click stays plain although
  // Shift is down by now.
  const Qt::KeyboardModifiers m = modifiers ? *modifiers : keyboardModifiers();
  return m.testFlag(Qt::ShiftModifier) && !m.testFlag(Qt::ControlModifier) &&
         !m.testFlag(Qt::MetaModifier);
}

void MapViewState::clearTopologyIfChanged(bool changed) {
  if (changed) _topologyView->_emptyTopologyLists();
}

void MapViewState::_selectItem(const LRefPtr& item,
                               std::optional<Qt::KeyboardModifiers> modifiers) {
  if (editSession() || !item) return;
  const bool multi = _multiSelectModifier(modifiers);
  // Taken before clickEntry, so that it compares with the entry active until now; the topology
  // lists are emptied only when the click goes to another entry.
  const bool changed = item != _layerList.active();
  setState([&] {
    _layerList.clickEntry(item, multi);
    clearTopologyIfChanged(changed);
  });
  _render->_pushStats();
  // A Shift click ends here: it works on the selection, so the table and the view stay as they
  // are.
  if (multi) return;

  // Clicking the active entry again keeps the table open, but the fit below still runs and brings
  // the view back to it.
  if (changed && _params.showTable && _params.showTable->value()) {
    _params.showTable->setValue(false);
  }
  if (item->isVector()) {
    _fitLayer(*item->layer());
  } else if (item->isRaster()) {
    _fitBounds(item->overlay()->mercBounds);
  }
}

// Works during an edit session too, unlike _selectItem, and leaves the view, the table and the
// statistics alone.
void MapViewState::_activateItemForContextMenu(const LRefPtr& item) {
  if (!item) return;
  setState([&] {
    const bool changed = item != _layerList.active();
    _layerList.activateOnly(item);
    clearTopologyIfChanged(changed);
  });
}

void MapViewState::_selectNonLayerActive(const ActiveSelection& selection) {
  if (editSession()) return;
  const bool changed = _layerList.activeSelection() != selection;
  setState([&] {
    // The next state is worked out from the old active item and ids, so it has to be complete
    // before the setters below overwrite them.
    const ToolbarSelectionState next =
        ToolbarSelectionState(_layerList.activeSelection(), _layerList.selectedIds())
            .setActive(selection);
    _layerList.setNonLayerActive(next.active());
    _layerList.setSelectedIds(next.selectedLayerIds());
    _layerList.setActive(nullptr);
    clearTopologyIfChanged(changed);
  });
  _render->_pushStats();
}

void MapViewState::_reconcileActiveSelection() {
  const std::optional<ActiveSelection>& item = _layerList.nonLayerActive();
  if (!item) return;
  // Stays true for the layer group, which is not looked up here; only a base map or online terrain
  // whose id is gone is dropped.
  bool exists = true;
  switch (item->group) {
    case ActiveSelectionGroup::onlineSatellite: {
      const auto& maps = _layerList.baseMaps();
      exists =
          std::any_of(maps.begin(), maps.end(), [&](const auto& b) { return b->id == item->id; });
      break;
    }
    case ActiveSelectionGroup::onlineTerrain:
      exists = _terrain3DView->_onlineTerrainSourceById(item->id).has_value();
      break;
    case ActiveSelectionGroup::layer:
      break;
  }
  if (!exists) _layerList.setNonLayerActive(std::nullopt);
}

void MapViewState::_setLayerItemVisible(const LRefPtr& item, bool visible) {
  if (!item) return;
  setState([&] {
    item->setVisible(visible);
    // Only a vector entry reports the change to the layer list; the steps after the state change
    // run for the other kinds as well.
    if (item->isVector()) _layerList.markChanged(LayerChange::visibility);
  });
  _render->_scheduleGpu();
  _labels->_reselectIfLabeled();
  _scheduleRecentLayersPersist();
  _terrain3DView->_bumpDrapeEpoch();
}

// Makes the entry the only selected one, without the edit-session check and the view fit of
// _selectItem.
bool MapViewState::_activateLayerById(const QString& id) {
  const LRefPtr ref = _layerList.byId(id);
  if (!ref) return false;
  setState([&] {
    const bool changed = ref != _layerList.active();
    _layerList.setActive(ref);
    _layerList.selectOnly(id);
    clearTopologyIfChanged(changed);
  });
  return true;
}

}  // namespace terrakit
