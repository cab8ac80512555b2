#pragma once
// Where the layer panel stands and how large its parts are: the panel writes it as the user
// drags and collapses it, the map screen lays itself out around it, and sizes the user never
// set follow the window's UI metrics.
namespace terrakit {

enum class LayerPanelTab { layers, layout };

struct LayerPanelLayout {
  bool collapsed = false;
  bool collapseSetByUser = false;
  bool widthSetByUser = false;
  // The panel as a drawer over the map (narrow windows).
  bool drawerOpen = false;
  LayerPanelTab tab = LayerPanelTab::layers;
  double width = 288;
  double baseMapGroupHeight = 130;
  bool baseMapGroupHeightSetByUser = false;
  // Where a drag of the base-map group's edge started.
  double baseMapDragStartY = 0;
  double baseMapDragStartHeight = 0;
};

}  // namespace terrakit
