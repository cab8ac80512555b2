#include "features/render/vector_render_tiles.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <set>

#include "app/features/render/gpu_feed_test_data.h"
#include "features/render/gpu_render_layers.h"

namespace terrakit {
namespace {

using test::gridData;
using test::mapLayer;

// Brute force: the features of every tile the view meets, each tile scanned on its own.
std::vector<int> expectedSelection(const LayerData& data, const std::optional<QList<bool>>& mask,
                                   const QSet<int>& hidden, const MercatorRect& view) {
  const VectorTileGrid grid(_rectFromBounds(data.bounds));
  std::set<int> all;
  for (const VectorTileKey& k : grid.tilesForView(view))
    for (int i : buildVectorTilePayload(data, mask, hidden, grid.tileBounds(k))) all.insert(i);
  return {all.begin(), all.end()};
}

TEST(VectorTileGrid, KeysBoundsAndDegenerateGrids) {
  const VectorTileKey a{4, 2, 3}, b{4, 2, 3};
  EXPECT_EQ(a, b);
  EXPECT_EQ(qHash(a), qHash(b));
  EXPECT_NE(a, (VectorTileKey{4, 3, 2}));
  EXPECT_EQ(a.toString(), "VectorTileKey(4/2/3)");

  const VectorTileGrid grid({0, 0, 16, 32});
  EXPECT_EQ(grid.tileBounds({4, 15, 15}), (MercatorRect{15, 30, 16, 32}));
  try {
    grid.tileBounds({4, 16, 0});
    FAIL() << "no error";
  } catch (const VectorTileArgumentError& e) {
    EXPECT_EQ(e.name, "key");
    EXPECT_STREQ(e.what(), "瓦片坐标超出网格范围");
  }
  EXPECT_THROW(grid.tileBounds({4, 0, -1}), VectorTileArgumentError);

  // A view inside one tile, across tiles, only touching the edge, and covering all.
  EXPECT_EQ(grid.tilesForView({0.5, 0.5, 0.6, 0.6}), (QList<VectorTileKey>{{4, 0, 0}}));
  EXPECT_EQ(grid.tilesForView({0.5, 1.5, 1.5, 2.5}),
            (QList<VectorTileKey>{{4, 0, 0}, {4, 1, 0}, {4, 0, 1}, {4, 1, 1}}));
  EXPECT_TRUE(grid.tilesForView({16, 0, 20, 32}).isEmpty());
  EXPECT_TRUE(grid.tilesForView({17, 0, 20, 32}).isEmpty());
  EXPECT_EQ(grid.tilesForView({-100, -100, 100, 100}).size(), 256);

  // min x = max x: widened by 0.000001 each way; a NaN gives the tiny default grid.
  const MercatorRect thin = _rectFromBounds(std::array<double, 4>{5, 1, 5, 2});
  EXPECT_NEAR(thin.width(), 0.000002, 1e-12);
  EXPECT_DOUBLE_EQ(thin.top, 1);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  EXPECT_EQ(_rectFromBounds(std::array<double, 4>{0, nan, 1, 1}),
            (MercatorRect{-0.000001, -0.000001, 0.000001, 0.000001}));
  EXPECT_EQ(_rectFromBounds(std::array<double, 3>{0, 0, 1}),
            (MercatorRect{-0.000001, -0.000001, 0.000001, 0.000001}));
  // Reversed pairs are ordered; large coordinates pad by 1e-9 of their size.
  EXPECT_EQ(_rectFromBounds(std::array<double, 4>{3, 4, 1, 2}), (MercatorRect{1, 2, 3, 4}));
  EXPECT_DOUBLE_EQ(_boundsPad(5e6, 0, 5e6, 1), 5e6 * 1e-9);
}

TEST(VectorTileCache, KeepsTheNewest128AndRetainsKeys) {
  VectorTileCache cache;
  for (int i = 0; i < 130; ++i) cache.put({4, i % 16, i / 16}, {i});
  EXPECT_EQ(cache.size(), 128);
  EXPECT_FALSE(cache.contains({4, 0, 0}));
  EXPECT_FALSE(cache.contains({4, 1, 0}));
  // A lookup makes an entry the newest, so it outlives the next eviction.
  ASSERT_TRUE(cache.lookup({4, 2, 0}));
  cache.put({4, 0, 15}, {});
  EXPECT_TRUE(cache.contains({4, 2, 0}));
  EXPECT_FALSE(cache.contains({4, 3, 0}));
  EXPECT_EQ(cache.keys().last(), (VectorTileKey{4, 0, 15}));

  cache.retainKeys({{4, 2, 0}, {4, 15, 14}});
  EXPECT_EQ(cache.keys(), (QList<VectorTileKey>{{4, 2, 0}}));
  EXPECT_EQ(*cache.lookup({4, 2, 0}), (VectorTilePayload{2}));
}

TEST(VectorTileCollection, WholeViewPanAndOutsideView) {
  // 64 × 64 features over a 64 × 64 grid: 4 × 4 cells per tile.
  const auto data = gridData(64 * 64, 64);
  VectorTileCache cache;
  const QSet<int> none;
  const MercatorRect all{-1, -1, 65, 65};
  const VectorTileFeatureSelection whole =
      collectVectorTileFeatures(cache, *data, std::nullopt, none, all);
  EXPECT_EQ(whole.indices.size(), size_t(64 * 64));
  EXPECT_EQ(cache.builds(), 256);
  // The cache holds the 128 built last: rows 8 to 15.
  ASSERT_EQ(cache.size(), 128);
  EXPECT_EQ(cache.keys().first(), (VectorTileKey{4, 0, 8}));
  EXPECT_EQ(cache.keys().last(), (VectorTileKey{4, 15, 15}));

  // A view of 4 × 4 tiles, then panned by one tile width: one new column of 4.
  const VectorTileGrid grid(_rectFromBounds(data->bounds));
  const double tw = grid.tileWidth;
  cache.clear();
  const int before = cache.builds();
  const MercatorRect view{grid.rect.left + 2.5 * tw, grid.rect.top + 2.5 * grid.tileHeight,
                          grid.rect.left + 5.5 * tw, grid.rect.top + 5.5 * grid.tileHeight};
  collectVectorTileFeatures(cache, *data, std::nullopt, none, view);
  EXPECT_EQ(cache.builds() - before, 16);
  const MercatorRect panned{view.left + tw, view.top, view.right + tw, view.bottom};
  const auto moved = collectVectorTileFeatures(cache, *data, std::nullopt, none, panned);
  EXPECT_EQ(cache.builds() - before, 20);
  EXPECT_EQ(cache.size(), 16);
  EXPECT_EQ(moved.indices, expectedSelection(*data, std::nullopt, none, panned));

  // Wholly outside the layer: nothing, and the cache keeps nothing.
  EXPECT_TRUE(collectVectorTileFeatures(cache, *data, std::nullopt, none, {100, 100, 200, 200})
                  .indices.empty());
  EXPECT_EQ(cache.size(), 0);
}

TEST(VectorTileCollection, MatchesTileByTileScansWithMaskHiddenAndEdges) {
  // Features whose boxes end exactly on tile edges, a short mask and hidden features.
  const auto data = gridData(32 * 32, 32);  // tiles are 31.8 / 16 wide; cells 1 wide
  std::mt19937 rng(3);
  std::uniform_real_distribution<double> u(-2, 34);
  QList<bool> mask;
  for (int i = 0; i < 1000; ++i) mask << (i % 3 != 0);
  const QSet<int> hidden{5, 6, 700};
  for (int round = 0; round < 20; ++round) {
    VectorTileCache cache;
    const double a = u(rng), b = u(rng), c = u(rng), d = u(rng);
    const MercatorRect view{std::min(a, b), std::min(c, d), std::max(a, b), std::max(c, d)};
    for (const std::optional<QList<bool>>& m :
         {std::optional<QList<bool>>(), std::optional(mask)}) {
      const auto got = collectVectorTileFeatures(cache, *data, m, hidden, view);
      EXPECT_EQ(got.indices, expectedSelection(*data, m, hidden, view)) << round;
      for (int i : got.indices) {
        EXPECT_FALSE(hidden.contains(i));
        if (m) {
          EXPECT_TRUE(i < mask.size() && mask[i]);
        }
      }
      cache.clear();
    }
  }
}

TEST(VectorTileSubset, OnlyVisibleUneditedLayersOf50000FeaturesOrMore) {
  GpuRenderState state;
  const MercatorRect view{0, 0, 5, 5};
  const auto small = mapLayer("s", gridData(49999, 250));
  EXPECT_FALSE(_vectorTileFeatureSubset(state, *small, view, {}, false));
  const auto large = mapLayer("l", gridData(50000, 250));
  const auto subset = _vectorTileFeatureSubset(state, *large, view, {}, false);
  ASSERT_TRUE(subset);
  EXPECT_FALSE(subset->indices.empty());
  EXPECT_LT(subset->indices.size(), size_t(1000));
  EXPECT_EQ(state.tileCaches.count("l"), 1u);
  EXPECT_FALSE(_vectorTileFeatureSubset(state, *large, view, {}, true)) << "edited";
  large->visible = false;
  EXPECT_FALSE(_vectorTileFeatureSubset(state, *large, view, {}, false)) << "hidden";
}

}  // namespace
}  // namespace terrakit
