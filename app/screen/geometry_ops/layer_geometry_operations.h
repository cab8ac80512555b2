#pragma once
// The geometry operations that the layer toolbars start on a vector layer: repair, vertex
// optimisation, outlines, dissolve, overlay of two layers, the hand-off to the assistant and
// the label settings. Each gathers its parameters, runs one layer operation,
// and tells the outcome in one toast; results are new layers, the source stays unchanged.
#include "features/map/layer_ref.h"

#include <QFuture>
#include <QList>

#include <memory>

namespace terrakit {

class MapViewState;
class MapLayer;

// "正在修复无效几何…" under the progress dialog, then the counts in a toast.
QFuture<void> _runMakeValidLayer(MapViewState& map, const std::shared_ptr<MapLayer>& layer);
// Asks the tolerance in metres (default 0.05), then optimises under the progress dialog.
QFuture<void> _runSimplifyLayer(MapViewState& map, const std::shared_ptr<MapLayer>& layer);
// The outer outlines only (`exteriorOnly`) or the outlines with holes as a new line layer:
// from the source file, or from the layer in memory once it was changed since loading.
QFuture<void> _runExtractOutlineLineLayer(MapViewState& map, const std::shared_ptr<MapLayer>& layer,
                                          bool exteriorOnly);
// The dissolve dialog, then the dissolve of the chosen scope and field.
QFuture<void> _runDissolveLayer(MapViewState& map, const std::shared_ptr<MapLayer>& layer);
// Intersection, union, difference or clip of exactly two selected vector layers (`entries`
// in layer-list order, topmost first).
QFuture<void> _runOverlaySelection(MapViewState& map, const QList<LRefPtr>& entries);
// Writes "针对图层「name」：" into the assistant's prompt, each time anew.
void _runAiOnLayer(MapViewState& map, const std::shared_ptr<MapLayer>& layer);
// The label settings dialog; its answer sets or removes the layer's labels.
QFuture<void> _openLabelConfig(MapViewState& map, const std::shared_ptr<MapLayer>& layer);

}  // namespace terrakit
