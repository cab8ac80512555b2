#pragma once
// Pieces the single-layer rows of the layer toolbar share between their files.
#include "features/map/layer_ref.h"

#include <QString>

#include <functional>

class QWidget;

namespace terrakit {

class MapViewState;

// Runs `fn` on the map while it is shown; a toolbar may outlive its map screen.
std::function<void()> layerToolbarOnMap(MapViewState& map, std::function<void(MapViewState&)> fn);
// "定位" (`_locateRef` on the entry) and the red "移除" (the removal confirmation).
QWidget* layerToolbarLocateButton(MapViewState& map, const LRefPtr& entry);
QWidget* layerToolbarRemoveButton(MapViewState& map, const LRefPtr& entry);

}  // namespace terrakit
