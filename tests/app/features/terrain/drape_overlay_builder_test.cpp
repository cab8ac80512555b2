// What the map feeds for one terrain tile's overlay, as the recording stand-in of the render
// library sees it: colours, the features that meet the tile, whole layers passed as they are,
// and the selection highlight.
#include <gtest/gtest.h>

#include "app/core/engine/fake_render_library.h"
#include "app/features/render/gpu_feed_test_data.h"
#include "core/engine/render_engine.h"
#include "features/terrain/drape_overlay_builder.h"

namespace terrakit {
namespace {

using test::box;
using test::FakeRenderLibrary;
using test::mapLayer;
using test::mercLayerData;

quint32 alphaOf(const QString& rgba) { return rgba.toUInt() & 0xFFu; }

class DrapeOverlayBuilderTest : public ::testing::Test {
protected:
  void SetUp() override {
    engine = RenderEngine::create(fake.library, 64, 64);
    ASSERT_TRUE(engine);
    fake.reset();
  }
  DrapeOverlayCounts build(const DrapeOverlayScene& scene,
                           std::optional<std::array<double, 4>> bounds = std::array<double, 4>{
                               0, 0, 10, 10}) {
    fake.reset();
    return _buildDrapeOverlay(*engine, bounds, scene);
  }

  FakeRenderLibrary fake{"full"};
  std::unique_ptr<RenderEngine> engine;
};

TEST_F(DrapeOverlayBuilderTest, PolygonsAreTranslucentAndLinesOpaque) {
  auto polygons = mapLayer("p", mercLayerData({{box(1, 1, 2, 2)}}), QColor(0xFF, 0x33, 0x66));
  auto lines = mapLayer("l", mercLayerData({{box(3, 3, 4, 4)}}, QStringLiteral("LineString")),
                        QColor(0x00, 0x80, 0xFF));
  DrapeOverlayScene scene;
  scene.vectorLayers = {lines, polygons};
  const DrapeOverlayCounts counts = build(scene);
  EXPECT_EQ(counts.layersDrawn, 2);
  EXPECT_EQ(counts.featuresDrawn, 2);

  const auto poly = fake.last("mivor_engine_add_polygons");
  EXPECT_EQ(poly.value("fill").toUInt(), 0xFF3366BEu) << "alpha 190 at opacity 1";
  const quint32 stroke = poly.value("stroke").toUInt();
  EXPECT_EQ(stroke & 0xFF, 0xFFu);
  EXPECT_LT(stroke >> 24, 0xFFu) << "the outline is the colour darkened";
  const QStringList styled = fake.callsOf("mivor_engine_add_styled_lines");
  ASSERT_EQ(styled.size(), 2);
  // The line layer first (it is on top), in its own colour at full alpha, at least 2 px wide.
  EXPECT_TRUE(styled[0].contains(QStringLiteral("color=%1").arg(0x0080FFFFu)))
      << styled[0].toStdString();
  EXPECT_TRUE(styled[0].contains("width=2")) << styled[0].toStdString();
  EXPECT_TRUE(styled[1].contains(QStringLiteral("color=%1").arg(stroke)))
      << styled[1].toStdString();

  // Half the layer opacity halves the alpha; a border colour of its own is used as it is.
  polygons->opacity = 0.5;
  polygons->borderColor = QColor(0x10, 0x20, 0x30);
  build(scene);
  const auto half = fake.last("mivor_engine_add_polygons");
  EXPECT_EQ(alphaOf(half.value("fill")), 95u);
  EXPECT_EQ(half.value("stroke").toUInt(), 0x10203080u);
}

TEST_F(DrapeOverlayBuilderTest, OnlyVisibleFeaturesThatMeetTheTileAreFed) {
  // Feature 0 inside the tile, feature 1 far outside it.
  auto layer = mapLayer("p", mercLayerData({{box(1, 1, 2, 2)}, {box(50, 50, 51, 51)}}));
  auto hidden = mapLayer("h", mercLayerData({{box(1, 1, 2, 2)}}));
  hidden->visible = false;
  auto filtered = mapLayer("f", mercLayerData({{box(1, 1, 2, 2)}}));
  filtered->filterMask = QList<bool>{false};
  DrapeOverlayScene scene;
  scene.vectorLayers = {hidden, filtered, layer};
  DrapeOverlayCounts counts = build(scene);
  EXPECT_EQ(counts.skippedInvisible, 1);
  EXPECT_EQ(counts.layersDrawn, 1);
  EXPECT_EQ(counts.featuresDrawn, 1);
  ASSERT_EQ(fake.count("mivor_engine_add_polygons"), 1);
  EXPECT_EQ(fake.last("mivor_engine_add_polygons").value("n"), "5") << "one ring of 5 vertices";

  // A tile that holds the whole layer passes its own arrays; no tile at all does too.
  counts = build(scene, std::array<double, 4>{0, 0, 100, 100});
  EXPECT_EQ(fake.last("mivor_engine_add_polygons").value("n"), "10");
  counts = build(scene, std::nullopt);
  EXPECT_EQ(fake.last("mivor_engine_add_polygons").value("n"), "10");
  // A box just past the 2 % margin of the tile leaves the feature out.
  counts = build(scene, std::array<double, 4>{2.5, 2.5, 12.5, 12.5});
  EXPECT_EQ(counts.layersDrawn, 0);
  EXPECT_EQ(fake.count("mivor_engine_add_polygons"), 0);
  counts = build(scene, std::array<double, 4>{2.1, 2.1, 12.1, 12.1});
  EXPECT_EQ(counts.layersDrawn, 1) << "within 2 % of the tile's edge";
}

TEST_F(DrapeOverlayBuilderTest, OnlyPolygonSelectionsAreHighlighted) {
  auto polygons = mapLayer("p", mercLayerData({{box(1, 1, 2, 2)}, {box(3, 3, 4, 4)}}));
  auto lines = mapLayer("l", mercLayerData({{box(1, 1, 2, 2)}}, QStringLiteral("LineString")));
  DrapeOverlayScene scene;
  scene.vectorLayers = {polygons, lines};
  scene.selectedLayer = polygons;
  scene.selectedFeatures = {1, 7};  // 7 is past the layer's features
  EXPECT_TRUE(build(scene).highlighted);
  const auto hl = fake.last("mivor_engine_add_polygons");
  EXPECT_EQ(hl.value("fill").toUInt(), kDrapeSelectionFill);
  EXPECT_EQ(hl.value("stroke").toUInt(), kDrapeSelectionStroke);
  EXPECT_EQ(hl.value("n"), "5");
  const auto outline = fake.last("mivor_engine_add_styled_lines");
  EXPECT_EQ(outline.value("color").toUInt(), kDrapeSelectionStroke);
  EXPECT_EQ(outline.value("width"), "3.5");

  scene.selectedLayer = lines;
  scene.selectedFeatures = {0};
  EXPECT_FALSE(build(scene).highlighted);
  for (const QString& call : fake.callsOf("mivor_engine_add_polygons"))
    EXPECT_FALSE(call.contains(QStringLiteral("fill=%1").arg(kDrapeSelectionFill)));
}

TEST(DrapeGeometry, RingsAndPointsOfChosenFeaturesInTheirOrder) {
  const auto data =
      mercLayerData({{box(0, 0, 1, 1)}, {box(5, 5, 6, 6), box(5.2, 5.2, 5.4, 5.4, true)}});
  const DrapeRingGeometry g = _drapeRingGeometryForFeatures(*data, {1, 0});
  EXPECT_EQ(g.ringCounts, (Uint32Array{5, 5, 5}));
  EXPECT_EQ(g.ringHoles, (Uint32Array{0, 1, 0}));
  ASSERT_EQ(g.xy.size(), 30);
  EXPECT_FLOAT_EQ(g.xy[0], 5);
  EXPECT_FLOAT_EQ(g.xy[10], 5.2f);
  EXPECT_FLOAT_EQ(g.xy[20], 0);
  EXPECT_EQ(_drapePointGeometryForFeatures(*data, {0}).size(), 10);
  EXPECT_TRUE(_drapeRingGeometryForFeatures(*data, {9, -1}).xy.isEmpty());
}

}  // namespace
}  // namespace terrakit
