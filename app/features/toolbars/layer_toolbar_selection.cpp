/*
 * Sorts a layer selection into the categories the layer toolbar is chosen by. One path reduces the
 * entries to the first type, the distinct types and a size form, and hands these with the view
 * mode to ToolbarResolver. The other derives a ToolbarForm directly from the entries' kinds and
 * number. Only the overload that takes the map reads live state, namely the current selection and
 * the 3D switch.
 */
#include "features/toolbars/layer_toolbar_selection.h"
#include "screen/terrain/map_terrain_3d_part.h"

#include "features/map/map_view_state.h"
#include "features/map/parts/map_raster_part.h"
#include "features/map_ops/agent_bridge_part.h"

namespace terrakit {

std::optional<ToolbarLayerType> LayerToolbarSelection::_activeTypeOf(
    const QList<LRefPtr>& entries) {
  if (entries.isEmpty() || !entries.first()) return std::nullopt;
  return AgentBridgePart::_layerTypeOf(*entries.first());
}

QList<ToolbarLayerType> LayerToolbarSelection::_mixedTypesOf(const QList<LRefPtr>& entries) {
  QList<ToolbarLayerType> types;
  for (const LRefPtr& e : entries) {
    if (!e) continue;
    const ToolbarLayerType t = AgentBridgePart::_layerTypeOf(*e);
    // Keeps the order of first appearance, without repeats.
    if (!types.contains(t)) types.append(t);
  }
  return types;
}

SelectionForm LayerToolbarSelection::_selectionFormOf(const QList<LRefPtr>& entries) {
  if (entries.isEmpty()) return SelectionForm::none;
  if (entries.size() == 1) return SelectionForm::single;
  return _mixedTypesOf(entries).size() > 1 ? SelectionForm::multiMixed : SelectionForm::multiSame;
}

ToolbarForm LayerToolbarSelection::_classifyToolbar(const QList<LRefPtr>& entries) {
  if (entries.isEmpty()) return ToolbarForm::none;
  QList<LKind> kinds;
  for (const LRefPtr& e : entries) {
    if (e && !kinds.contains(e->kind())) kinds.append(e->kind());
  }
  if (kinds.isEmpty()) return ToolbarForm::none;
  if (kinds.size() > 1) return ToolbarForm::mixed;
  // Counts the whole list, null entries included, although those add no kind: one vector beside a
  // null entry is vectorN.
  const bool one = entries.size() == 1;
  switch (kinds.first()) {
    case LKind::vector:
      return one ? ToolbarForm::vector1 : ToolbarForm::vectorN;
    case LKind::raster:
      return one ? ToolbarForm::raster1 : ToolbarForm::rasterN;
    case LKind::tile:
      return one ? ToolbarForm::tile1 : ToolbarForm::tileN;
  }
  return ToolbarForm::none;
}

ToolbarSpec LayerToolbarSelection::_resolveToolbarSpec(const QList<LRefPtr>& entries,
                                                       ViewMode mode) {
  // The first entry alone sets the active type, even in a mixed selection; if it is null, there is
  // none.
  return ToolbarResolver::resolve(_activeTypeOf(entries), _selectionFormOf(entries),
                                  _mixedTypesOf(entries), mode);
}

ToolbarSpec LayerToolbarSelection::_resolveToolbarSpec(MapViewState& map) {
  return _resolveToolbarSpec(map.layers().selectedEntries(),
                             map.terrain3D()._terrain3DOn ? ViewMode::d3 : ViewMode::d2);
}

}  // namespace terrakit
