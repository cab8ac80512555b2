#include "features/render/gpu_layer_culling.h"

#include <gtest/gtest.h>

#include "app/core/engine/fake_render_library.h"
#include "app/features/render/gpu_feed_test_data.h"
#include "core/engine/render_engine.h"
#include "features/render/point_render_lod.h"

namespace terrakit {
namespace {

using test::box;
using test::FakeRenderLibrary;
using test::mapLayer;
using test::MercFeature;
using test::mercLayerData;

QString hex(quint32 v) { return QString::number(v); }

TEST(GpuLayerColors, PackingOfLayerColours) {
  auto layer = mapLayer("a", mercLayerData({{box(0, 0, 1, 1)}}), QColor(0xFF, 0x33, 0x66, 255));
  layer->opacity = 0.5;
  GpuLayerColors c = gpuLayerColors(*layer);
  EXPECT_EQ(c.fill, 0xFF336680u);
  EXPECT_EQ(c.solid, 0xFF336680u);
  EXPECT_EQ(c.boundaryFill, 0xFF336600u);
  // No border of its own: outlined in the style dialog's default, 0.55 of the fill's colour.
  EXPECT_EQ(c.outline, 0x8C1C3880u) << "no border, not boundary-only";
  EXPECT_EQ(_gpuPolygonLineRgba(*layer, 0x12345678), 0x12345678u);

  // Polygon line width 2 hides the engine's outline; 1.005 does not.
  layer->lineWidth = 2;
  EXPECT_EQ(_gpuPolygonLineRgba(*layer, 0x12345678), 0x00000100u);
  layer->lineWidth = 1.005;
  EXPECT_EQ(_gpuPolygonLineRgba(*layer, 0x12345678), 0x12345678u);
  layer->lineDash = QList<double>{4, 2};
  EXPECT_EQ(_gpuPolygonLineRgba(*layer, 0x12345678), 0x00000100u);

  // Boundary-only without border: outline F; with a border: K with the border's alpha.
  layer->metadata = Json{{"render_boundary_only", true}};
  c = gpuLayerColors(*layer);
  EXPECT_TRUE(c.boundaryOnly);
  EXPECT_EQ(c.outline, c.fill);
  layer->borderColor = QColor(0x10, 0x20, 0x30, 0x80);
  c = gpuLayerColors(*layer);
  EXPECT_EQ(c.border, 0x10203040u);
  EXPECT_EQ(c.outline, 0x10203040u);
  EXPECT_EQ(c.line, 0x10203040u);

  // A line layer's solid colour ignores the colour's own alpha.
  auto line = mapLayer("l", mercLayerData({{box(0, 0, 1, 1)}}, "LineString"),
                       QColor(0xFF, 0x33, 0x66, 0x80));
  EXPECT_EQ(gpuLayerColors(*line).line, 0xFF3366FFu);
  EXPECT_EQ(gpuLayerColors(*line).fill, 0xFF336680u);

  EXPECT_EQ(_scaleAlpha(0x11223380, 0.5), 0x11223340u);
  EXPECT_EQ(_scaleAlpha(0x112233FF, 2), 0x112233FFu);
  EXPECT_EQ(_argbToRgba(0x80112233), 0x11223380u);
  EXPECT_EQ(_rgba(QColor(1, 2, 3), 0x1FF), 0x010203FFu);
}

class GpuLayerCulling : public ::testing::Test {
protected:
  GpuLayerCulling() : fake("full"), engine(RenderEngine::create(fake.library, 8, 8)) {
    fake.reset();
  }
  void feed(const MapLayer& layer, const MercatorRect& r, double scale, bool interacting = false,
            const std::vector<int>* subset = nullptr, const QSet<int>& hidden = {},
            std::optional<quint64> id = 1) {
    _addLayerCulled(*engine, atlas, layer, r, scale, interacting, subset, hidden, id);
  }
  QStringList polygons() const { return fake.callsOf("mivor_engine_add_polygons_to_layer"); }
  static QMap<QString, QString> args(const QString& line) {
    QMap<QString, QString> a;
    for (const QString& w : line.split(' ', Qt::SkipEmptyParts))
      if (const qsizetype eq = w.indexOf('='); eq > 0) a.insert(w.left(eq), w.mid(eq + 1));
    return a;
  }

  FakeRenderLibrary fake;
  std::unique_ptr<RenderEngine> engine;
  PointSymbolAtlasState atlas;
  const MercatorRect world{-10, -10, 10, 10};
};

TEST_F(GpuLayerCulling, TinyFeaturesBecomeMarksAndTheRestIsTraced) {
  // At scale 1000 at rest the minimum size is 0.0005: 0.0004 × 0.0004 is a mark (its centre in
  // the fill colour, one pixel); 0.0004 × 0.001 is traced.
  const auto layer =
      mapLayer("a", mercLayerData({{box(0, 0, 0.0004, 0.0004)}, {box(1, 1, 1.0004, 1.001)}}));
  feed(*layer, world, 1000);
  ASSERT_EQ(polygons().size(), 1);
  const auto p = args(polygons()[0]);
  EXPECT_EQ(p["rings"], "1");
  EXPECT_EQ(p["fill"], hex(gpuLayerColors(*layer).fill));
  const auto mark = fake.last("mivor_engine_add_points_to_layer");
  EXPECT_EQ(mark["n"], "1");
  EXPECT_EQ(mark["xy"], "0.0002,0.0002");
  EXPECT_EQ(mark["size"], "1");
  EXPECT_EQ(mark["color"], hex(gpuLayerColors(*layer).fill));

  // While interacting the minimum grows to 1.5 px: both are marks, no vertex work at all.
  fake.reset();
  feed(*layer, world, 1000, true);
  EXPECT_TRUE(polygons().isEmpty());
  EXPECT_EQ(fake.last("mivor_engine_add_points_to_layer")["n"], "2");
}

TEST_F(GpuLayerCulling, ThinningKeepsRingEndsAndDropsRepeats) {
  // At scale 1000 at rest t = 0.0003: the middle three lie within t of the first.
  const auto layer = mapLayer(
      "l",
      mercLayerData({{{{{0, 0}, {0.0001, 0}, {0.0002, 0.0001}, {0.0001, 0.0002}, {0.01, 0.01}}}},
                     {{{{2, 2}, {3, 3}}}, {{{2, 2}, {2, 2}}}}},
                    "LineString"));
  feed(*layer, world, 1000);
  const auto l = fake.last("mivor_engine_add_lines_to_layer");
  EXPECT_EQ(l["counts"], "2,2,2") << "first and last; a two-vertex ring keeps both";
  EXPECT_EQ(l["xy"], "0,0,0.01,0.01,2,2,3,3,2,2,2,2");
  EXPECT_EQ(l["color"], hex(gpuLayerColors(*layer).line));
}

TEST_F(GpuLayerCulling, BoundaryLayersKeepTheirVertices) {
  // An administrative boundary: no level of detail. Wholly in view its arrays go as they are,
  // repeats included; partly in view only exact repeats are dropped.
  const auto layer =
      mapLayer("b", mercLayerData({{{{{0, 0}, {0.00001, 0}, {0.00001, 0}, {0, 0.00001}, {0, 0}}}},
                                   {{{{5, 5}, {6, 5}, {6, 6}, {5, 5}}}}}));
  layer->metadata = Json{{"boundary_render", "polygon_fill_v1"}};
  feed(*layer, world, 1000);
  EXPECT_EQ(args(polygons().last())["counts"], "5,4");
  fake.reset();
  feed(*layer, {-1, -1, 1, 1}, 1000);
  EXPECT_EQ(args(polygons().last())["counts"], "4");
  EXPECT_EQ(fake.count("mivor_engine_add_points_to_layer"), 0) << "no marks without a minimum";
}

TEST_F(GpuLayerCulling, WholeLayerHolesMaskHiddenAndSubset) {
  // A holed ring and two boxes; with t = 0 (administrative) the whole layer goes as it is.
  std::vector<MercFeature> f{
      {box(0, 0, 4, 4), box(1, 1, 2, 2, true)}, {box(5, 0, 6, 1)}, {box(7, 0, 8, 1)}};
  const auto layer = mapLayer("h", mercLayerData(f));
  layer->metadata = Json{{"boundary_render", "polygon_fill_v1"}};
  feed(*layer, world, 1000);
  auto p = args(polygons().last());
  EXPECT_EQ(p["counts"], "5,5,5,5");
  EXPECT_EQ(p["holes"], "0,1,0,0");

  // A mask one short hides the last feature; a hidden feature and a subset narrow further.
  fake.reset();
  layer->filterMask = QList<bool>{true, true};
  feed(*layer, world, 1000);
  EXPECT_EQ(args(polygons().last())["holes"], "0,1,0");
  fake.reset();
  feed(*layer, world, 1000, false, nullptr, {0});
  EXPECT_EQ(args(polygons().last())["counts"], "5");
  fake.reset();
  const std::vector<int> subset{0, 2, 9};
  layer->filterMask.reset();
  feed(*layer, world, 1000, false, &subset);
  EXPECT_EQ(args(polygons().last())["holes"], "0,1,0");
  // Outside the view: nothing at all.
  fake.reset();
  feed(*layer, {20, 20, 30, 30}, 1000);
  EXPECT_TRUE(fake.calls().isEmpty());
}

TEST_F(GpuLayerCulling, ClassifiedPolygonsGoInColourGroups) {
  const auto layer =
      mapLayer("c", mercLayerData({{box(0, 0, 1, 1)}, {box(2, 0, 3, 1)}, {box(4, 0, 5, 1)}}));
  layer->opacity = 0.5;
  const quint32 a = 0xFF102030, b = 0xFF405060;
  layer->featureColors = QList<int>{int(a), int(b), int(a)};
  feed(*layer, world, 1000);
  ASSERT_EQ(polygons().size(), 2);
  EXPECT_EQ(args(polygons()[0])["fill"], hex(0x10203080));
  EXPECT_EQ(args(polygons()[0])["xy"].split(',').first(), "0");
  EXPECT_EQ(args(polygons()[0])["rings"], "2");
  EXPECT_EQ(args(polygons()[1])["fill"], hex(0x40506080));
  EXPECT_EQ(args(polygons()[1])["rings"], "1");

  // One colour short: drawn unclassified, in one batch of the layer's fill.
  fake.reset();
  layer->featureColors = QList<int>{int(a), int(b)};
  feed(*layer, world, 1000);
  ASSERT_EQ(polygons().size(), 1);
  EXPECT_EQ(args(polygons()[0])["fill"], hex(gpuLayerColors(*layer).fill));
}

TEST_F(GpuLayerCulling, BoundaryOnlyPolygonsAndPointsAndTheWholeEngine) {
  const auto layer = mapLayer("o", mercLayerData({{box(0, 0, 1, 1)}}));
  layer->metadata = Json{{"render_boundary_only", true}};
  feed(*layer, world, 1000);
  auto p = args(polygons().last());
  EXPECT_EQ(p["fill"], hex(0xFF336600));
  EXPECT_EQ(p["stroke"], hex(0xFF3366FF));

  // Points: symbols in S.
  fake.reset();
  const auto points = mapLayer("p", mercLayerData({{{{{0.5, 0.5}}}}}, "Point"));
  points->opacity = 0.5;
  feed(*points, world, 1000);
  EXPECT_EQ(fake.last("mivor_engine_add_symbol_points_to_layer")["color"], hex(0xFF336680));

  // Without a layer id everything goes to the whole engine.
  fake.reset();
  feed(*layer, world, 1000, false, nullptr, {}, std::nullopt);
  feed(*points, world, 1000, false, nullptr, {}, std::nullopt);
  EXPECT_EQ(fake.count("mivor_engine_add_polygons"), 1);
  EXPECT_EQ(fake.count("mivor_engine_add_points"), 1);
  EXPECT_EQ(fake.count("mivor_engine_add_symbol_points_to_layer"), 0);
}

}  // namespace
}  // namespace terrakit
