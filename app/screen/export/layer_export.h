#pragma once
// The output side of the layer toolbar: the export of one vector layer, the batch export of
// the selected vector layers into one folder, and the merge of the selected vector layers into
// a new layer. Exports first pass the sign-in gate; every outcome is told in one toast.
#include "core/async/task_feedback.h"
#include "core/json.h"
#include "features/map/layer_ref.h"

#include <QFuture>
#include <QList>

#include <memory>
#include <optional>

namespace terrakit {

class MapViewState;
class MapLayer;

// Asks for the output file and writes the scope's features ("all", "filtered", "selected")
// in the format and EPSG code; every outcome is told in a toast. An id outside the catalogue
// answers none at once, with no dialog and nothing written. Once the scope "all" is written,
// the file becomes the source of a layer that had none and the layer is no longer unsaved work.
// "path", "feature_count", "bytes", "format", "scope", "target_epsg" on success, else none.
// The write's progress reaches `feedback`, whose cancel stops it ("已取消导出", none).
// The user's export and the assistant's bridge both write through it.
QFuture<std::optional<Json>> exportLayerToFile(MapViewState& map, const QString& layerId,
                                               const QString& formatId, const QString& scope,
                                               int targetEpsg, TaskFeedbackPtr feedback = {});

// The export dialog (format, scope, CRS), then exportLayerToFile to the file the user names.
QFuture<void> _exportLayerDialog(MapViewState& map, const std::shared_ptr<MapLayer>& layer);

// Every feature of each selected vector layer (`entries` in layer-list order) into one file
// per layer in a chosen folder, all in WGS 84 (EPSG:4326), with a chosen format. Stops before
// writing anything when two layers would share a file name or records of a layer cannot be read,
// asks before overwriting, and goes on after a failed layer.
QFuture<void> _batchExportSelection(MapViewState& map, const QList<LRefPtr>& entries);

// One new layer "合并图层" holding every feature of the selected vector layers, each with its
// own attributes; the sources stay.
QFuture<void> _mergeSelectedVectors(MapViewState& map, const QList<LRefPtr>& entries);

}  // namespace terrakit
