/*
 * Packs a layer's coordinates, ring counts and feature ring offsets into one input.
 */
#include "features/topology/topology_input.h"

#include "features/layers/layer_data.h"

namespace terrakit {

TopologyInput topologyInputOf(const LayerData& data) {
  return {data.lngLatXY(), data.ringCounts, data.featureRingOffsets};
}

}  // namespace terrakit
