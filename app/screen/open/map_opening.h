#pragma once
// Opening data sets on the map: the open-file and geodatabase dialogs, the path loader that
// chooses a loader by extension, the vector opener with its sub-layer choice, the vector layer
// loader, and the recent-files record.
#include <QFuture>
#include <QString>

#include <optional>

namespace terrakit {

class LayerData;
class MapViewState;
enum class RecentLayerKind;

// The open-file dialog: each picked file in turn; a file that put a layer on the map is
// granted to the assistant.
QFuture<void> openDataSetFiles(MapViewState& map);
// The folder dialog for a file geodatabase (a folder ending in ".gdb").
QFuture<void> openGdbFolder(MapViewState& map);
// Asks before a large file, loads by extension and records the file. True when this load
// put a layer on the map and no error is shown.
QFuture<bool> loadPath(MapViewState& map, const QString& path);
// True to go on with the load (no warning, or the user chose to continue).
QFuture<bool> confirmLargeOpenFile(MapViewState& map, const QString& path);
// Loads a vector data set, letting the user choose among several sub-layers. True when at
// least one layer was added and none of its loads failed.
QFuture<bool> openVector(MapViewState& map, const QString& path);
// Reads one layer on a background worker and puts it on top of the map; true when added.
// A source without a coordinate system whose coordinates cannot be longitude and latitude
// is not placed as WGS 84: the CRS picker asks for its system and the layer is read again in
// it (`assumedSourceEpsg`); without a choice nothing is added.
QFuture<bool> loadVectorLayer(MapViewState& map, const QString& path, int layerIndex = 0,
                              std::optional<QString> name = std::nullopt,
                              int assumedSourceEpsg = 0);
// The CRS picker for a source read without a system whose coordinates are not degrees
// (`read` is what the first reading gave), then the layer read again in the chosen system;
// false when nothing was chosen or added.
QFuture<bool> loadVectorLayerInAskedCrs(MapViewState& map, const QString& path, int layerIndex,
                                        std::optional<QString> name, const LayerData& read);
// Records the file among the recently opened ones.
QFuture<void> recordRecentFile(MapViewState& map, const QString& path, RecentLayerKind kind);

}  // namespace terrakit
