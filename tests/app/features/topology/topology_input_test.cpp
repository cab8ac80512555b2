// The engine input taken from a polygon layer.
#include "features/topology/topology_input.h"

#include "features/layers/layer_data.h"
#include "support/layer_test_data.h"

#include <gtest/gtest.h>

namespace terrakit {
namespace {

TEST(TopologyInput, TakesTheSourceCoordinatesElseConvertsTheMercatorOnes) {
  const LayerData data = test::packLngLatLayer(
      {{test::boxRing(113, 23, 113.001, 23.001)}, {test::boxRing(113.002, 23, 113.003, 23.001)}});
  const TopologyInput in = topologyInputOf(data);
  EXPECT_TRUE(in.xy.isSharedWith(data.srcXY));  // no copy of a large layer
  EXPECT_EQ(in.ringCounts, (Uint32Array{4, 4}));
  EXPECT_EQ(in.featureRingOffsets, (Uint32Array{0, 1, 2}));

  LayerData noSource = data;
  noSource.srcXY.clear();
  const TopologyInput converted = topologyInputOf(noSource);
  ASSERT_EQ(converted.xy.size(), data.srcXY.size());
  for (qsizetype i = 0; i < converted.xy.size(); ++i)
    EXPECT_NEAR(converted.xy[i], data.srcXY[i], 1e-5);  // float32 Mercator, back in degrees
}

}  // namespace
}  // namespace terrakit
