#pragma once
// The base-map tools: fitting the view to all layers, the map's background colour, and listing,
// switching and restacking the tile base maps under the data layers.
#include "core/agent/map_snapshot.h"

#include <QList>
#include <QString>

#include <optional>

namespace terrakit {

// Hands the six base-map tools to the registry.
void provideBaseMapTools();

namespace basemap_tools {

// The position of the base map a name means, by the map's own rule: the first whose name equals
// the trimmed text, else the first whose name contains it or lies within it; a blank text and
// a base map without a name never match by containment.
std::optional<int> _findBaseMap(const QList<BaseMapInfo>& baseMaps, const QString& name);

}  // namespace basemap_tools

}  // namespace terrakit
