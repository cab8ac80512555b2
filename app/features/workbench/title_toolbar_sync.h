#pragma once
// The title-bar toolbar's choice among the edit, 3D, print-layout, online terrain and
// satellite, topology, workbench and layer toolbars.

namespace terrakit {

class MapViewState;

// Re-derives the title-bar toolbar (on every build of the map screen): the first that applies
// of the edit, 3D, print-layout, online terrain, online base map, topology, workbench and layer
// toolbars. The content is built only when its signature changed.
void syncTitleToolbar(MapViewState& map);

}  // namespace terrakit
