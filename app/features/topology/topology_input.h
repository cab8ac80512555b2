#pragma once
// What the engine's topology checks take from a polygon layer: float64 longitude/latitude of
// every vertex and the layer's ring vertex counts and feature-to-ring offsets, as they are.
// The workbench and the assistant's topology tool both build their input here.
#include "core/typed_arrays.h"

namespace terrakit {

class LayerData;

struct TopologyInput {
  Float64Array xy;  // longitude, latitude in degrees per vertex
  Uint32Array ringCounts;
  Uint32Array featureRingOffsets;  // feature count + 1
};

// The layer's own longitude/latitude copy when it keeps one (shared, not copied), else its
// Mercator vertices converted.
TopologyInput topologyInputOf(const LayerData& data);

// Metres of a gap tolerance to the degrees the engine takes.
inline constexpr double kTopologyMetresPerDegree = 111320.0;

}  // namespace terrakit
