// Switching the hub's active tool.
#include "features/map/map_tool.h"

#include "features/map/map_view_state.h"

namespace terrakit {

void MapViewState::setActiveTool(MapTool* tool) {
  if (tool == _activeTool) return;
  MapTool* previous = _activeTool;
  // The hub never holds a tool that was told it is no longer active.
  _activeTool = tool;
  if (previous) previous->deactivate();
  if (tool) tool->activate();
}

}  // namespace terrakit
