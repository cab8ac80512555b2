#pragma once
// The dictionary tools: list the built-in forestry dictionaries, translate codes, search a
// dictionary and explain column names, all through ForestryDictStore and without a map.

namespace terrakit {

// Hands the four dictionary tools to the registry and the dictionaries' digest to the system
// prompt.
void provideForestryDictTools();

}  // namespace terrakit
