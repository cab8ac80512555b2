#pragma once
// The assistant's measurement, spatial-relation and geoprocessing tools: measure, spatial_relate,
// buffer, overlay, clip, dissolve, simplify, make_valid, convert_geometry, spatial_join,
// select_by_location, eliminate and merge_split. Each reads and checks its arguments, switches to
// an identical earlier result layer when there is one, runs one operation of the map bridge and
// confirms its effect in a fresh snapshot before it reports success.

namespace terrakit {

// Hands the thirteen geometry tools to the registry.
void provideGeometryTools();

}  // namespace terrakit
