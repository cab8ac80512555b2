#pragma once
// The layer tools: reading the map (layer list, one layer, the view, the selection, the active
// layer), making a layer active, and changing which layers the map shows and holds (show only
// one, show or hide several, open a file, remove, reorder).
#include "core/agent/agent_tool.h"
#include "core/agent/map_snapshot.h"

#include <QList>
#include <QString>

#include <variant>

namespace terrakit {

// Hands the six layer information tools to the registry.
void provideLayerInfoTools();
// Hands the five layer visibility and layer list tools to the registry.
void provideLayerListTools();

namespace map_state_tools {

// The comparable form of a layer name, a layer id or a requested name: trimmed, lower case,
// without quotation marks, corner brackets and blanks, without a trailing "图层" or "文件", and
// the last path segment without its extension when that is not empty.
QString _layerNameToken(const QString& text);
// The layers whose id or name token equals the requested name's token, else those whose token
// contains it; nothing for an empty token.
QList<LayerSummary> _layersByName(const MapSnapshot& snapshot, const QString& name);
// The layer "show_only_layer" keeps: by id, by name, else the active or only layer; a failure
// result when none can be told.
std::variant<LayerSummary, ToolResult> _resolveShowOnlyTarget(const MapSnapshot& snapshot,
                                                              const QString& layerId,
                                                              const QString& layerName);
// The first layer loaded from the same file as `path` (both canonical), else none.
const LayerSummary* _loadedLayerForSourcePath(const MapSnapshot& snapshot, const QString& path);

}  // namespace map_state_tools

}  // namespace terrakit
