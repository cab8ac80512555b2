/*
 * Checks how vector layers reach the render engine, using a fake library that records each call as
 * text. The first tests cover the pieces a feed relies on: engine ids, signatures that detect
 * change, and the view rectangle. The fixture tests then run _feedLayers several times over one
 * GpuRenderState, so each step depends on what the earlier feeds left there. The order of the
 * steps inside a test therefore matters, while the recorded calls belong to the latest feed alone.
 */
#include "features/render/gpu_render_layers.h"

#include <gtest/gtest.h>

#include "app/core/engine/fake_render_library.h"
#include "app/features/render/gpu_feed_test_data.h"
#include "core/engine/render_engine.h"

namespace terrakit {
namespace {

using test::box;
using test::FakeRenderLibrary;
using test::gridData;
using test::mapLayer;
using test::MercFeature;
using test::mercLayerData;

TEST(GpuRenderLayerRegistry, IdsAreNeverReusedUntilCleared) {
  GpuRenderLayerRegistry r;
  EXPECT_EQ(r.idFor("a"), 1u);
  EXPECT_EQ(r.idFor("b"), 2u);
  EXPECT_EQ(r.idFor("a"), 1u);
  // The argument lists the layers still present; the result holds the engine ids just dropped. Id
  // 1 is retired, so "a" comes back as 3 and cannot be confused with its former buffer.
  EXPECT_EQ(r.forgetMissing({"b"}), (QSet<quint64>{1}));
  EXPECT_EQ(r.idFor("a"), 3u);
  r.clear();
  EXPECT_EQ(r.idFor("b"), 1u);
}

TEST(GpuRenderLayerSignature, HashesOfDashesSetsAndLists) {
  // Only the first two entries count, so the trailing 9 changes nothing. Zero, negative and NaN
  // entries add nothing either, and a list made up of them hashes like no dash at all.
  EXPECT_EQ(_hashLineDash(QList<double>{4, 2, 9}), _hashLineDash(QList<double>{4, 2}));
  EXPECT_EQ(_hashLineDash(QList<double>{0, 4}), _hashLineDash(QList<double>{4}));
  EXPECT_NE(_hashLineDash(QList<double>{4, 2}), _hashLineDash(QList<double>{2, 4}));
  EXPECT_EQ(_hashLineDash(std::nullopt), 0u);
  EXPECT_EQ(_hashLineDash(QList<double>{}), 0u);
  EXPECT_EQ(_hashLineDash(QList<double>{0, -1, qQNaN()}), 0u);
  EXPECT_EQ(_hashIntSet({}), 0u);
  // A set has no order, so its hash must not depend on how it was filled; the list hashes below
  // must depend on it, because position ties a value to a feature.
  EXPECT_EQ(_hashIntSet({3, 1, 2}), _hashIntSet({1, 2, 3}));
  EXPECT_NE(_hashIntSet({1, 2}), _hashIntSet({1, 3}));
  EXPECT_EQ(_hashIntList(std::nullopt), 0u);
  EXPECT_NE(_hashIntList(QList<int>{1, 2}), _hashIntList(QList<int>{2, 1}));
  EXPECT_EQ(_hashBoolList(std::nullopt), 0u);
  EXPECT_NE(_hashBoolList(QList<bool>{true, false}), _hashBoolList(QList<bool>{false, true}));

  // Identities stand for content: equal data in a new object is a change.
  const auto a = mapLayer("a", mercLayerData({{box(0, 0, 1, 1)}}));
  const GpuRenderLayerSignature s = _gpuLayerSignature(*a, {});
  EXPECT_EQ(s, _gpuLayerSignature(*a, {}));
  EXPECT_EQ(qHash(s), qHash(_gpuLayerSignature(*a, {})));
  // The hidden features are part of the signature, so starting or ending an edit counts as a
  // change.
  EXPECT_NE(s, _gpuLayerSignature(*a, {0}));
  const auto b = mapLayer("a", mercLayerData({{box(0, 0, 1, 1)}}));
  EXPECT_NE(s, _gpuLayerSignature(*b, {}));
  // NaN differs from itself under ==, so a plain comparison would report this layer as changed at
  // every feed.
  a->opacity = qQNaN();
  EXPECT_EQ(_gpuLayerSignature(*a, {}), _gpuLayerSignature(*a, {})) << "NaN equals itself";
}

TEST(GpuFeedView, CoversAllOnlyWithoutPointLayersAndWithEveryBoundInside) {
  const auto poly = mapLayer("p", mercLayerData({{box(0, 0, 1, 1)}}));
  const auto pts = mapLayer("q", mercLayerData({{{{{0.5, 0.5}}}}}, "Point"));
  const MercatorRect r{0, 0, 1, 1};
  EXPECT_TRUE(_viewCoversAllVectorLayers({poly}, r)) << "edges included";
  EXPECT_FALSE(_viewCoversAllVectorLayers({poly}, {0, 0, 0.9, 1}));
  // The rectangle contains both layers, yet the visible point layer alone makes the answer false;
  // hiding it turns the answer round.
  EXPECT_FALSE(_viewCoversAllVectorLayers({poly, pts}, {-9, -9, 9, 9}));
  pts->visible = false;
  EXPECT_TRUE(_viewCoversAllVectorLayers({poly, pts}, r));
  poly->visible = false;
  EXPECT_FALSE(_viewCoversAllVectorLayers({poly, pts}, r)) << "nothing visible";

  const GpuFeedView v{{{0, 0}, 10, 0, {100, 50}}, false};
  // 100 px at 10 px per unit is 10 units, half of that is 5, and the factor 1.5 makes 7.5; the
  // height gives 50 / 10 / 2 × 1.5 = 3.75.
  EXPECT_EQ(_viewRectMerc(v, 1.5), (MercatorRect{-7.5, -3.75, 7.5, 3.75}));
  // An empty size or a zero scale gives no usable extent, so the rectangle reaches out to 1e9
  // instead of collapsing to nothing.
  EXPECT_EQ(_viewRectMerc(GpuFeedView{{{0, 0}, 10, 0, {0, 0}}, false}, 1.5).right, 1e9);
  EXPECT_EQ(_viewRectMerc(GpuFeedView{{{0, 0}, 0, 0, {100, 50}}, false}, 1.5).right, 1e9);
}

class GpuFeedLayers : public ::testing::Test {
protected:
  explicit GpuFeedLayers(const char* variant = "full")
      : fake(variant), engine(RenderEngine::create(fake.library, 8, 8)) {
    // Drops the calls made while the engine was being created.
    fake.reset();
  }
  void feed(bool viewChanged = false, GpuFeedEdit edit = {}) {
    fake.reset();
    _feedLayers(*engine, state, layers, view, edit, viewChanged);
  }
  QString order() const { return fake.last("mivor_engine_set_layer_order").value("ids"); }
  QStringList clears() const { return fake.callsOf("mivor_engine_clear_layer"); }

  // Must stay declared before the engine, which is built from its library; members are destroyed
  // in reverse, so the engine goes first.
  FakeRenderLibrary fake;
  std::unique_ptr<RenderEngine> engine;
  GpuRenderState state;
  // 100 px at 100 px per unit shows exactly [0, 1] in both directions, which is why boxes inside
  // that square count as covered.
  GpuFeedView view{{{0.5, 0.5}, 100, 0, {100, 100}}, false};
  QList<std::shared_ptr<MapLayer>> layers;  // top first
};

TEST_F(GpuFeedLayers, OrderBuffersAndSignatures) {
  const auto a = mapLayer("A", mercLayerData({{box(0, 0, 0.5, 0.5)}}));
  const auto b = mapLayer("B", mercLayerData({{box(0.5, 0.5, 1, 1)}}));
  layers = {a, b};
  feed(true);
  // Ids are handed out from the bottom up: B holds 1 and A holds 2, so the layer=2 calls further
  // down concern A.
  EXPECT_EQ(order(), "1,2") << "bottom (B) first";
  EXPECT_EQ(clears().size(), 2);
  EXPECT_EQ(fake.count("mivor_engine_add_polygons_to_layer"), 2);
  EXPECT_TRUE(state.fedRect);
  EXPECT_TRUE(state.fedRectCoveredAll);

  // Moved to the bottom: a new order, nothing refilled.
  layers = {b, a};
  feed();
  EXPECT_EQ(order(), "2,1");
  EXPECT_TRUE(clears().isEmpty());
  EXPECT_EQ(fake.count("mivor_engine_add_polygons_to_layer"), 0);

  // The view moved far: every visible buffer is refilled.
  feed(true);
  // The flag alone forces this: the view member is unchanged and the fed rectangle already covered
  // both layers.
  EXPECT_EQ(clears().size(), 2);

  // Opacity: cleared and refilled.
  a->opacity = 0.5;
  feed();
  // Comparing the whole list also proves that B was left alone.
  EXPECT_EQ(clears(), (QStringList{"mivor_engine_clear_layer layer=2"}));
  EXPECT_EQ(fake.count("mivor_engine_add_polygons_to_layer"), 1);

  // Hidden: invisible, out of the order, buffer kept; shown again: nothing refilled.
  a->visible = false;
  feed();
  EXPECT_TRUE(fake.calls().contains("mivor_engine_set_layer_visible layer=2 visible=0"));
  EXPECT_EQ(order(), "1");
  EXPECT_EQ(fake.count("mivor_engine_remove_layer"), 0);
  a->visible = true;
  feed();
  EXPECT_EQ(order(), "2,1");
  EXPECT_TRUE(clears().isEmpty());

  // Removed: its buffer goes; back with the same id: a new engine id.
  layers = {b};
  feed();
  EXPECT_EQ(fake.callsOf("mivor_engine_remove_layer"),
            (QStringList{"mivor_engine_remove_layer layer=2"}));
  EXPECT_FALSE(state.fedSignatures.contains("A"));
  layers = {a, b};
  feed();
  // B keeps id 1 and its buffer; only A's new buffer 3 has to be filled.
  EXPECT_EQ(order(), "1,3");
  EXPECT_EQ(clears(), (QStringList{"mivor_engine_clear_layer layer=3"}));
}

TEST_F(GpuFeedLayers, NewDataOrAWriteIntoFedArraysRefills) {
  const auto a = mapLayer("A", mercLayerData({{box(0, 0, 0.5, 0.5)}}));
  layers = {a};
  feed(true);
  // Equal content in a new data object counts as a change.
  a->data = std::make_shared<LayerData>(*a->data);
  // Building the array from a range gives it storage of its own with the same values, so only its
  // identity differs.
  a->data->xy = Float32Array(a->data->xy.begin(), a->data->xy.end());
  feed();
  EXPECT_EQ(clears().size(), 1);
  // A write into the fed coordinates copies them first, so it shows too.
  a->data->xy[0] = 0.25f;
  feed();
  EXPECT_EQ(clears().size(), 1);
  EXPECT_TRUE(fake.last("mivor_engine_add_polygons_to_layer").value("xy").startsWith("0.25,"));
  feed();
  EXPECT_TRUE(clears().isEmpty());
}

TEST_F(GpuFeedLayers, EditedFeaturesAreLeftToTheEditOverlay) {
  const auto a = mapLayer("A", mercLayerData({{box(0, 0, 0.2, 0.2)}, {box(0.5, 0.5, 0.7, 0.7)}}));
  layers = {a};
  // The edit names the layer and the features to leave out: feature 0 is withheld and one ring
  // remains. Repeating the same edit refills nothing, and an empty set brings both rings back.
  feed(true, {a.get(), {0}});
  EXPECT_EQ(fake.last("mivor_engine_add_polygons_to_layer").value("rings"), "1");
  feed(false, {a.get(), {0}});
  EXPECT_TRUE(clears().isEmpty());
  feed(false, {a.get(), {}});
  EXPECT_EQ(fake.last("mivor_engine_add_polygons_to_layer").value("rings"), "2");
}

TEST_F(GpuFeedLayers, LargeLayersGoThroughTilesWhoseCachesFollowTheLayer) {
  // 50,000 features over 250 × 200 units; the view sees a corner of it.
  const auto big = mapLayer("G", gridData(50000, 250));
  layers = {big};
  // The view is one unit wide around (2, 2), so only a few tiles and well under 100 of the 50,000
  // boxes should be touched.
  view = {{{2, 2}, 100, 0, {100, 100}}, false};
  feed(true);
  ASSERT_EQ(state.tileCaches.count("G"), 1u);
  const int built = state.tileCaches.at("G").builds();
  EXPECT_GT(built, 0);
  EXPECT_LT(built, 4);
  const QString rings = fake.last("mivor_engine_add_polygons_to_layer").value("rings");
  EXPECT_GT(rings.toInt(), 0);
  EXPECT_LT(rings.toInt(), 100);
  EXPECT_FALSE(state.fedRectCoveredAll);

  // A style change empties the cache before the refill; removing the layer drops it.
  big->color = Qt::blue;
  feed();
  // The build count is a running total that survives emptying the cache, so building the same
  // tiles again doubles it.
  EXPECT_EQ(state.tileCaches.at("G").builds(), 2 * built);
  layers.clear();
  feed();
  EXPECT_EQ(state.tileCaches.count("G"), 0u);
  EXPECT_EQ(order(), "");
}

TEST_F(GpuFeedLayers, PointLayersNeverCoverAll) {
  layers = {mapLayer("P", mercLayerData({{{{{0.5, 0.5}}}}}, "Point"))};
  feed(true);
  // The single point lies inside the view, so it is the layer's type that prevents full coverage.
  EXPECT_FALSE(state.fedRectCoveredAll);
  EXPECT_EQ(fake.count("mivor_engine_add_symbol_points_to_layer"), 1);
}

// Runs the same fixture on a library variant where feeds use the calls without a layer id: one
// clear, then every eligible layer again.
class GpuFeedWholeEngine : public GpuFeedLayers {
protected:
  GpuFeedWholeEngine() : GpuFeedLayers("whole_engine_plain") {}
};

TEST_F(GpuFeedWholeEngine, RefillsEverythingAndSkipsStyledLines) {
  const auto line = mapLayer("L", mercLayerData({{box(0, 0, 0.5, 0.5)}}, "LineString"));
  line->lineWidth = 2;
  const auto poly = mapLayer("P", mercLayerData({{box(0.5, 0.5, 1, 1)}}));
  poly->borderColor = QColor(Qt::black);
  poly->lineDash = QList<double>{4, 2};
  layers = {line, poly};
  feed(true);
  EXPECT_EQ(fake.count("mivor_engine_clear"), 1);
  EXPECT_EQ(fake.count("mivor_engine_add_lines"), 0) << "styled line layer left to the CPU";
  ASSERT_EQ(fake.count("mivor_engine_add_polygons"), 1);
  // 256 is 0x00000100, the value _gpuPolygonLineRgba gives when the engine's own outline is
  // hidden, here because of the dash. The polygon itself is still fed, unlike the styled line
  // layer.
  EXPECT_EQ(fake.last("mivor_engine_add_polygons").value("stroke"), "256");
  EXPECT_EQ(fake.count("mivor_engine_set_layer_order"), 0);
  // With no signatures kept, a later feed has nothing to compare against and cannot skip a layer.
  EXPECT_TRUE(state.fedSignatures.isEmpty());

  // Every feed starts again; a plain line layer is fed.
  line->lineWidth = 1;
  feed();
  EXPECT_EQ(fake.count("mivor_engine_clear"), 1);
  EXPECT_EQ(fake.count("mivor_engine_add_lines"), 1);
  // The polygon did not change, but the clear emptied the whole engine, so it has to be added
  // again.
  EXPECT_EQ(fake.count("mivor_engine_add_polygons"), 1);
}

}  // namespace
}  // namespace terrakit
