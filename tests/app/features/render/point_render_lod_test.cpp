/*
 * Checks how a point layer is thinned before drawing and how its points are handed to the render
 * engine. Sampling first drops what the view, filter mask, hidden set or subset excludes; up to
 * 20,000 remaining points come back unchanged, and beyond that they are merged per grid cell. The
 * feeding tests run a real engine object over a fake library that counts calls, so they can tell
 * symbol drawing from the plain fallback. The atlas state passed between those calls remembers
 * whether an upload was tried and whether it worked.
 */
#include "features/render/point_render_lod.h"

#include <gtest/gtest.h>

#include <cmath>

#include "app/core/engine/fake_render_library.h"
#include "app/features/render/gpu_feed_test_data.h"
#include "core/engine/render_engine.h"
#include "features/layers/layer_data.h"

namespace terrakit {
namespace {

using test::FakeRenderLibrary;

// One single-point feature per (x, y) pair.
LayerData pointLayer(const std::vector<QPointF>& pts) {
  Float32Array xy, boxes;
  // The last two lists are running offsets that begin with 0, so n points give n + 1 entries: two
  // points yield {0, 1, 2} in both.
  Uint32Array counts, holes, fro{0}, rvo{0};
  for (const QPointF& p : pts) {
    xy << float(p.x()) << float(p.y());
    // The box of a single point has no extent, so its minimum and maximum corners are the same
    // pair.
    boxes << float(p.x()) << float(p.y()) << float(p.x()) << float(p.y());
    counts << 1u;
    holes << 0u;
    rvo << rvo.last() + 1;
    fro << fro.last() + 1;
  }
  // The fixed {0, 0, 1, 1} is not derived from the points, which reach 999 in the sampling test.
  return LayerData(3857, int(pts.size()), QStringLiteral("Point"), {}, xy, counts, holes,
                   {0, 0, 1, 1}, {}, fro, rvo, boxes);
}

TEST(PointRenderLodTest, FewPointsComeBackAsTheyAreInsideTheViewAndFilter) {
  const LayerData data = pointLayer({{0.1, 0.1}, {0.5, 0.5}, {2, 2}, {0.9, 0.2}, {1, 1}});
  const MercatorRect view{0, 0, 1, 1};
  auto s = samplePointLayerForRender(data, std::nullopt, view, 100);
  EXPECT_FALSE(s.sampled);
  EXPECT_EQ(s.visibleCount, 4) << "a point on the edge is drawn";
  EXPECT_EQ(s.xy, (Float32Array{0.1f, 0.1f, 0.5f, 0.5f, 0.9f, 0.2f, 1, 1}));

  // Filtered out, and beyond the end of a short mask.
  s = samplePointLayerForRender(data, QList<bool>{false, true}, view, 100);
  EXPECT_EQ(s.xy, (Float32Array{0.5f, 0.5f}));
  // Hidden features and a subset.
  s = samplePointLayerForRender(data, std::nullopt, view, 100, {1});
  EXPECT_EQ(s.xy, (Float32Array{0.1f, 0.1f, 0.9f, 0.2f, 1, 1}));
  // Index 7 lies beyond the five features and must be skipped, which leaves feature 3 at (0.9,
  // 0.2).
  const std::vector<int> subset{3, 7};
  s = samplePointLayerForRender(data, std::nullopt, view, 100, {}, &subset);
  EXPECT_EQ(s.xy, (Float32Array{0.9f, 0.2f}));

  EXPECT_TRUE(samplePointLayerForRender(data, std::nullopt, view, 0).xy.isEmpty());
  // A rectangle of zero width yields nothing, even though (1, 1) lies on its edge.
  EXPECT_TRUE(samplePointLayerForRender(data, std::nullopt, {1, 0, 1, 1}, 100).xy.isEmpty());
  LayerData polygons = data;
  polygons.geometryType = QStringLiteral("Polygon");
  EXPECT_TRUE(samplePointLayerForRender(polygons, std::nullopt, view, 100).xy.isEmpty());
}

TEST(PointRenderLodTest, AMultipointFeatureIsMaskedAsAWhole) {
  // One feature of two rings (parts) and one of a single point.
  const LayerData data(3857, 2, QStringLiteral("MultiPoint"), {},
                       {0.1f, 0.1f, 0.2f, 0.2f, 0.3f, 0.3f}, {1, 1, 1}, {0, 0, 0}, {0, 0, 1, 1}, {},
                       {0, 2, 3}, {0, 1, 2, 3}, {0.1f, 0.1f, 0.2f, 0.2f, 0.3f, 0.3f, 0.3f, 0.3f});
  EXPECT_EQ(samplePointLayerForRender(data, std::nullopt, {0, 0, 1, 1}, 10).xy.size(), 6);
  // The mask has one entry per feature, not per point: false for feature 0 drops both of its
  // points, and the third point remains.
  EXPECT_EQ(samplePointLayerForRender(data, QList<bool>{false, true}, {0, 0, 1, 1}, 10).xy,
            (Float32Array{0.3f, 0.3f}));
}

TEST(PointRenderLodTest, TwentyThousandAreDrawnAndOneMoreIsSampled) {
  // 20,000 points in a 1000 × 1000 px square at 1 px per unit, away from the first cell, plus
  // (0, 0) and (2, 2), which share the first 8 px cell.
  std::vector<QPointF> pts{{0, 0}, {2, 2}};
  // Columns are 4 units apart and rows 8, so x runs from 100 to 896 and y from 100 to 892. With
  // the two points near the origin that makes exactly 20,000.
  for (int i = 0; i < 19998; ++i) pts.emplace_back(100 + (i % 200) * 4, 100 + (i / 200) * 8);
  const MercatorRect view{0, 0, 1000, 1000};
  const auto all = samplePointLayerForRender(pointLayer(pts), std::nullopt, view, 1);
  EXPECT_FALSE(all.sampled);
  EXPECT_EQ(all.xy.size(), 2 * 20000);

  pts.emplace_back(999, 999);
  const auto s = samplePointLayerForRender(pointLayer(pts), std::nullopt, view, 1);
  EXPECT_TRUE(s.sampled);
  EXPECT_EQ(s.visibleCount, 20001);
  ASSERT_GE(s.xy.size(), 2);
  // The merged point is the mean of its cell: (0, 0) and (2, 2) give (1, 1), which is neither of
  // the originals.
  EXPECT_FLOAT_EQ(s.xy[0], 1);
  EXPECT_FLOAT_EQ(s.xy[1], 1);
  // Cells of 8 px, two points of a row of cells in each: 100 × 100 rows / cols of them.
  EXPECT_LE(s.xy.size() / 2, 20000);
  // (999, 999) is alone in its cell, so averaging leaves it where it was.
  EXPECT_FLOAT_EQ(s.xy.last(), 999);
}

TEST(PointRenderLodTest, CellsAreEightPixelsUntilThereAreTooMany) {
  // At 8 px this view needs 125 × 100 = 12,500 cells, which fits the limit of 20,000.
  EXPECT_DOUBLE_EQ(_samplingCellMercator(20000, {0, 0, 1000, 800}, 1), 8);
  // Here 8 px would need 250 × 200 = 50,000 cells, 2.5 times the limit. Cell area must grow by
  // 2.5, so the side grows by its square root.
  EXPECT_DOUBLE_EQ(_samplingCellMercator(20000, {0, 0, 2000, 1600}, 1), 8 * std::sqrt(2.5));
  EXPECT_NEAR(_samplingCellMercator(20000, {0, 0, 2000, 1600}, 1), 12.65, 0.01);
  // The scale turns 0.1 × 0.08 units into 1000 × 800 px, so the cell stays at 8 px, and 8 / 10000
  // = 0.0008 units.
  EXPECT_DOUBLE_EQ(_samplingCellMercator(20000, {0, 0, 0.1, 0.08}, 10000), 0.0008);
}

TEST(PointRenderLodTest, HugeRectangleGetsCoarserCellsNotAHugeGrid) {
  std::vector<QPointF> pts;
  for (int i = 0; i < 30000; ++i) pts.emplace_back(i * 1e-3, 0);
  const LayerData data = pointLayer(pts);
  for (const MercatorRect& r :
       {MercatorRect{-1e6, -1e6, 1e6, 1e6}, MercatorRect{-1e6, 0, 1e6, 1}}) {
    // At 1e6 px per unit the width is 2e12 px, so 8 px cells would need 2.5e11 columns. Both
    // rectangles contain the 30,000 points, which is enough to trigger sampling.
    const auto s = samplePointLayerForRender(data, std::nullopt, r, 1e6);
    EXPECT_TRUE(s.sampled);
    EXPECT_GE(s.xy.size(), 2);
    EXPECT_LE(s.xy.size() / 2, 30000);
  }
}

TEST(PointSymbolAtlas, SoftDotRows) {
  const QByteArray& atlas = defaultPointSymbolAtlas();
  ASSERT_EQ(atlas.size(), 256);
  const auto alphaRow = [&](int row) {
    QList<int> a;
    // Each pixel takes four bytes with alpha in the fourth, so 8 × 8 pixels make the 256 bytes
    // checked above.
    for (int j = 0; j < 8; ++j) a << quint8(atlas[(row * 8 + j) * 4 + 3]);
    return a;
  };
  EXPECT_EQ(alphaRow(0), (QList<int>{0, 0, 49, 118, 118, 49, 0, 0}));
  EXPECT_EQ(alphaRow(1), (QList<int>{0, 118, 255, 255, 255, 255, 118, 0}));
  EXPECT_EQ(alphaRow(7), alphaRow(0));
  // The first pixel has alpha 0 but a first byte of 255, so the colour is not premultiplied.
  EXPECT_EQ(quint8(atlas[0]), 255);
}

TEST(PointSymbolAtlas, SymbolsIntoLayersPlainPointsOtherwiseAndOneUploadPerEngine) {
  FakeRenderLibrary fake("full");
  auto engine = RenderEngine::create(fake.library, 8, 8);
  // Clears the record after the engine is created, so the counts below cover just the feeding
  // calls.
  fake.reset();
  PointSymbolAtlasState state;
  const Float32Array xy{1, 2};

  _feedPointSymbolsOrFallback(*engine, state, 7, xy, 0x11223344);
  _feedPointSymbolsOrFallback(*engine, state, std::nullopt, xy, 0x11223344);
  // An empty point list adds nothing, which is why the symbol count below stays at 1.
  _feedPointSymbolsOrFallback(*engine, state, 7, {}, 0x11223344);
  EXPECT_EQ(fake.count("mivor_engine_set_point_symbol_atlas"), 1);
  EXPECT_EQ(fake.count("mivor_engine_add_symbol_points_to_layer"), 1);
  EXPECT_EQ(fake.last("mivor_engine_add_symbol_points_to_layer").value("color"),
            QString::number(0x11223344u));
  EXPECT_EQ(fake.count("mivor_engine_add_points"), 1) << "a whole engine gets plain points";

  // A refused atlas: plain points, and no second upload until the state is reset.
  fake.reset();
  fake.set("atlas", 0);
  _resetPointSymbolAtlasState(state);
  _feedPointSymbolsOrFallback(*engine, state, 7, xy, 1);
  _feedPointSymbolsOrFallback(*engine, state, 8, xy, 1);
  EXPECT_EQ(fake.count("mivor_engine_set_point_symbol_atlas"), 1);
  EXPECT_EQ(fake.count("mivor_engine_add_symbol_points_to_layer"), 0);
  EXPECT_EQ(fake.count("mivor_engine_add_points_to_layer"), 2);
  // Remembering a failed attempt separately from success is what keeps layer 8 from uploading
  // again.
  EXPECT_TRUE(state.tried);
  EXPECT_FALSE(state.ready);
  _resetPointSymbolAtlasState(state);
  fake.set("atlas", 1);
  _feedPointSymbolsOrFallback(*engine, state, 7, xy, 1);
  // The fake's record was not cleared in between, so this counts the refused upload and the one
  // after the state reset.
  EXPECT_EQ(fake.count("mivor_engine_set_point_symbol_atlas"), 2);
  EXPECT_EQ(fake.count("mivor_engine_add_symbol_points_to_layer"), 1);
}

}  // namespace
}  // namespace terrakit
