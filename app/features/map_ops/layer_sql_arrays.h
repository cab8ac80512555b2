#pragma once
// A layer as the engine registers it for spatial SQL without its GeoJSON text: the geometry
// arrays the layer's GeoJSON is written from and its records as text columns.
#include "core/mivo/mivo_native.h"

#include <optional>

namespace terrakit {

class LayerData;

// Every feature of the layer, read as AgentBridgePart::_featuresToGeoJson writes them all: the
// same longitude/latitude doubles, rings and hole flags, and one column per property in the
// order the features' properties first name them. None for a layer whose arrays do not fit
// together as the writer expects; its text path then answers as it always has.
std::optional<MivoNative::SqlTableArrays> sqlTableArrays(const LayerData& data);

}  // namespace terrakit
