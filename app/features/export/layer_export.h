#pragma once
// The output side of the layer toolbar: the export of one vector layer, the batch export of
// the selected vector layers into one folder, and the merge of the selected vector layers into
// a new layer. Exports first pass the sign-in gate; every outcome is told in one toast.
#include "features/map/layer_ref.h"

#include <QFuture>
#include <QList>

#include <memory>

namespace terrakit {

class MapViewState;
class MapLayer;

// The export dialog (format, scope, CRS), then the bridge's export to the file the user names.
QFuture<void> _exportLayerDialog(MapViewState& map, const std::shared_ptr<MapLayer>& layer);

// Every feature of each selected vector layer (`entries` in layer-list order) into one file
// per layer in a chosen folder, each in its own CRS, with a chosen format. Stops before writing
// anything when two layers would share a file name or records of a layer cannot be read, asks
// before overwriting, and goes on after a failed layer.
QFuture<void> _batchExportSelection(MapViewState& map, const QList<LRefPtr>& entries);

// One new layer "合并图层" holding every feature of the selected vector layers, each with its
// own attributes; the sources stay.
QFuture<void> _mergeSelectedVectors(MapViewState& map, const QList<LRefPtr>& entries);

}  // namespace terrakit
