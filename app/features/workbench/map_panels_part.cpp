// What the panels part needs of the rooms above the hub: the title-bar toolbar's choice among
// the edit, 3D, print-layout, online terrain and satellite, topology, workbench and layer
// toolbars.
#include "features/map/parts/map_panels_part.h"

#include "features/basemaps/base_map_source.h"
#include "features/basemaps/map_side/basemap_manager.h"
#include "features/editing/map_side/map_edit_part.h"
#include "features/layer_panel/layer_action_catalog.h"
#include "features/layers/map_layer.h"
#include "features/map/map_view_state.h"
#include "features/map/parts/map_print_part.h"
#include "features/terrain/map_side/map_terrain_3d_part.h"
#include "features/toolbars/layer_toolbar_part.h"
#include "features/toolbars/layer_toolbar_selection.h"
#include "features/toolbars/title_toolbar.h"
#include "features/topology/map_side/map_topology_part.h"

#include <QWidget>

namespace terrakit {

void MapPanelsPart::_syncTitleToolbar() {
  // An edit session shows the edit toolbar in place of every other toolbar; its part
  // publishes it.
  if (_map.edit()._syncEditTitleToolbar()) return;

  // The first rule that applies wins. Only the signature is worked out here; the content is
  // built when the signature changed, so a rebuild that changes nothing a signature covers
  // (a pan, a zoom) builds no widget and never touches the title bar.
  std::optional<QString> sig;
  std::function<QWidget*()> build;
  const QList<LRefPtr> selected = _map.layers().selectedEntries();
  const bool noLayerSelected = _map.layers().selectedIds().isEmpty();
  const std::optional<ActiveSelection> active = _map.layers().activeSelection();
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
        const QList<QWidget*> actions = singleLayerActions3D(_map, entry);
        return joined ? TitleToolbars::_build3DHybridToolbarContent(_map, entry, actions)
                      : TitleToolbars::_build3DLayerOnlyToolbarContent(entry, actions);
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
    for (const auto& source : std::as_const(_map.layers().baseMaps()))
      if (source->id == active->id) name = source->name;
    sig = TitleToolbars::_onlineSatellitePublishSig(_map, name);
    build = [this, name] { return buildOnlineSatelliteToolbarContent(_map, name); };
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

}  // namespace terrakit
