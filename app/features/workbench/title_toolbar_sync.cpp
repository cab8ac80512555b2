#include "features/workbench/title_toolbar_sync.h"

#include "features/basemaps/base_map_source.h"
#include "features/layer_panel/layer_action_catalog.h"
#include "features/layers/map_layer.h"
#include "features/map/map_view_state.h"
#include "features/map/parts/map_panels_part.h"
#include "features/map/parts/map_print_part.h"
#include "features/toolbars/layer_toolbar_part.h"
#include "features/toolbars/layer_toolbar_selection.h"
#include "features/toolbars/title_toolbar.h"
#include "features/toolbars/workbench_toolbar.h"
#include "screen/basemaps/basemap_manager.h"
#include "screen/editing/map_edit_part.h"
#include "screen/terrain/map_terrain_3d_part.h"
#include "screen/topology/map_topology_part.h"

#include <QWidget>

namespace terrakit {

void syncTitleToolbar(MapViewState& map) {
  // An edit session shows the edit toolbar in place of every other toolbar; its part
  // publishes it.
  if (map.edit()._syncEditTitleToolbar()) return;

  // The first rule that applies wins. Only the signature is worked out here; the content is
  // built when the signature changed, so a rebuild that changes nothing a signature covers
  // (a pan, a zoom) builds no widget and never touches the title bar.
  std::optional<QString> sig;
  std::function<QWidget*()> build;
  const QList<LRefPtr> selected = map.layers().selectedEntries();
  const bool noLayerSelected = map.layers().selectedIds().isEmpty();
  const std::optional<ActiveSelection> active = map.layers().activeSelection();
  const auto activeGroupIs = [&](ActiveSelectionGroup group) {
    return noLayerSelected && active && active->group == group;
  };
  std::shared_ptr<MapLayer> topologyTarget;
  const auto topologyInCharge = [&] {
    const MapTopologyPart& t = map.topology();
    if (!t._topologyWorkbenchActive && !t._topologyHasResults()) return false;
    topologyTarget = t._topologyTargetLayer();
    return topologyTarget != nullptr;
  };

  if (map.terrain3D()._terrain3DOn) {
    if (selected.size() == 1) {
      const LRefPtr entry = selected.first();
      const bool joined =
          LayerToolbarSelection::_resolveToolbarSpec(selected, ViewMode::d3).showTerrainPanel;
      sig =
          TitleToolbars::_terrain3DPublishSig(map) + QStringLiteral("::") +
          layerToolbarPublishSig(map, LayerToolbarSelection::_classifyToolbar(selected), selected);
      build = [&map, entry, joined] {
        const QList<QWidget*> actions = singleLayerActions3D(map, entry);
        return joined ? TitleToolbars::_build3DHybridToolbarContent(map, entry, actions)
                      : TitleToolbars::_build3DLayerOnlyToolbarContent(entry, actions);
      };
    } else {
      sig = TitleToolbars::_terrain3DPublishSig(map);
      build = [&map] { return TitleToolbars::_build3DToolbarContent(map); };
    }
  } else if (map.print()._printLayoutMode) {
    sig = TitleToolbars::_printLayoutPublishSig(map);
    build = [&map] { return TitleToolbars::_buildPrintLayoutTitleToolbarContent(map); };
  } else if (activeGroupIs(ActiveSelectionGroup::onlineTerrain)) {
    const QString id = active->id;
    sig = TitleToolbars::_onlineTerrainPublishSig(map, id);
    build = [&map, id] { return TitleToolbars::_buildOnlineTerrainToolbarContent(map, id); };
  } else if (activeGroupIs(ActiveSelectionGroup::onlineSatellite)) {
    // The selection names the base map by its id; its toolbar and signature go by name.
    QString name = active->id;
    for (const auto& source : std::as_const(map.layers().baseMaps()))
      if (source->id == active->id) name = source->name;
    sig = TitleToolbars::_onlineSatellitePublishSig(map, name);
    build = [&map, name] { return buildOnlineSatelliteToolbarContent(map, name); };
  } else if (topologyInCharge()) {
    sig = map.topology()._topologyWorkbenchPublishSig(*topologyTarget);
    build = [&map, target = topologyTarget] {
      return map.topology()._buildTopologyToolbarContent(target);
    };
  } else if (noLayerSelected) {
    sig = workbenchToolbarPublishSig(map);
    build = [&map] { return buildWorkbenchToolbarContent(map); };
  } else {
    const ToolbarForm form = LayerToolbarSelection::_classifyToolbar(selected);
    // Selected ids that name no entry: no toolbar at all.
    if (form != ToolbarForm::none) {
      sig = layerToolbarPublishSig(map, form, selected);
      build = [&map, form, selected] { return buildLayerToolbarContent(map, form, selected); };
    }
  }

  if (sig == map.panels()._lastTitleToolbarSig) return;
  map.panels()._publishTitleToolbar(build ? build() : nullptr, sig);
}

}  // namespace terrakit
