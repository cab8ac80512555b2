#pragma once
// The assistant's counterparts of the layer toolbar's raster and layer-management buttons:
// raster display, overview pyramids, hillshade, slope and aspect, contours and elevation
// colouring of DEMs; renaming one or several layers, copying a vector layer and adding,
// renaming or deleting a field. Each checks its arguments, calls one operation of the map
// bridge and confirms the change in a fresh snapshot before it reports success; a hillshade,
// terrain product or copy that an identical earlier request made is switched to instead of
// being made again.
#include "core/agent/map_snapshot.h"
#include "core/json.h"

#include <QString>

#include <optional>

namespace terrakit {

// Hands the ten toolbar tools to the registry.
void provideToolbarTools();

namespace toolbar_tools {

// The value under `key` as trimmed text (a non-text value in its JSON form); none when it is
// absent, null or blank.
std::optional<QString> _stringValue(const Json& map, const char* key);

// Whether the layer's field list shows the field operation: "add" has the field, "rename" has
// the new name (which must be given) and no longer the field, "delete" no longer has the field.
// False without a layer and for any other op.
bool _fieldOperationApplied(const std::optional<LayerSummary>& layer, const QString& field,
                            const std::optional<QString>& newName, const QString& op);

// What identifies a raster inside the fingerprint of a product made from it: the source identity
// of its snapshot entry plus "source_path", its trimmed "sourcePath" when it has one. The map
// marks its products with the same identity built from the raster itself.
Json _sourceIdentityForToolbarResult(const MapSnapshot& snapshot, const QString& layerId);

}  // namespace toolbar_tools

}  // namespace terrakit
