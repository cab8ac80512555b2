#pragma once
// The map view's fill colour and border style operations on a vector layer.
#include <QColor>
#include <QFuture>

#include <memory>

namespace terrakit {

class MapLayer;
class MapViewState;

// The border shown for a layer without a border colour: the fill darkened to 55 %, opaque.
QColor defaultBorderColor(const MapLayer& layer);
// The colour picker titled "图层颜色"; a chosen colour becomes the layer's fill.
QFuture<void> pickLayerColor(MapViewState& map, const std::shared_ptr<MapLayer>& layer);
// The border style dialog; its result becomes the layer's border colour, width and dash.
QFuture<void> openBorderStyleDialog(MapViewState& map, const std::shared_ptr<MapLayer>& layer);

}  // namespace terrakit
