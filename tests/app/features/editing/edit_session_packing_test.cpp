// Packing a session for apply: the persistable features, field order, carried-over areas, the
// packed data, and the exact source coordinates of a data set read with GDAL.
#include <gtest/gtest.h>
#include <ogr_core.h>

#include <QTest>

#include "features/editing/edit_commands.h"
#include "features/editing/edit_session.h"
#include "features/layers/layer_loading.h"
#include "features/layers/map_layer.h"
#include "support/gdal_fixtures.h"
#include "support/layer_test_data.h"
#include "support/test_env.h"
#include "support/wait.h"

namespace terrakit {
namespace {

// Runs the Qt event loop until the future finishes, so work that needs this thread's events can go
// on, which a plain result() would block. The expectation is not fatal: after a timeout the test
// is marked failed and result() still waits for a value.
template <typename T>
T waitFor(QFuture<T> future) {
  EXPECT_TRUE(QTest::qWaitFor([&] { return future.isFinished(); }, test::kHangGuardMs));
  return future.result();
}

EditableFeature lineFeature() {
  return EditableFeature("LineString", {{EditPoint::fromLngLat(0, 0), EditPoint::fromLngLat(1, 1)}},
                         {}, {{"id", "line"}});
}

// The ring has three corners and no repeated closing point. Callers place it at 9°E, far from the
// layer's features, which start at 117°E.
EditableFeature newSquare(double x, const QString& id) {
  return EditableFeature("Polygon",
                         {{EditPoint::fromLngLat(x, 0), EditPoint::fromLngLat(x + 0.5, 0),
                           EditPoint::fromLngLat(x + 0.5, 0.5)}},
                         {false}, {{"id", id}});
}

// n squares of 0.01° on the equator east of 117°E, with ids "f<i>", the given per-feature
// planar areas and the facts of a layer in CGCS2000 zone 39.
std::shared_ptr<MapLayer> squaresLayer(int n, Float64Array areas = {}) {
  // Squares are 0.01° wide and start 0.02° apart, so neighbours never share a vertex or an edge:
  // square 1 covers 117.02 to 117.03.
  std::vector<test::LngLatFeature> features;
  QList<AttrMap> attrs;
  for (int i = 0; i < n; ++i) {
    features.push_back({test::boxRing(117 + 0.02 * i, 0, 117 + 0.02 * i + 0.01, 0.01)});
    attrs << AttrMap{{"id", QStringLiteral("f%1").arg(i)}};
  }
  LayerDataOptions o;
  o.featurePlanarAreaM2 = std::move(areas);
  // 123 and 122 are markers, far below the real area of even one square (about 1.23 km²), so a
  // test can tell a total that was carried over from one that was computed.
  o.geodesicAreaM2 = 123;
  o.planarAreaM2 = 122;
  o.sourceIsProjected = true;
  o.crsName = "CGCS2000 3度带 39带";
  o.recommendedAreaMode = 0;
  o.allowLocalPlanarFallback = true;
  auto data = std::make_shared<LayerData>(test::packLngLatLayer(features, "Polygon", o));
  data->attrs = attrs;
  data->epsg = 4527;
  return std::make_shared<MapLayer>("l", "l", Qt::red, data);
}

class EditSessionPackingTest : public ::testing::Test {
protected:
  // Replaces the whole session, so a test can call it repeatedly and start each time from a fresh
  // layer with no edits.
  void open(int n, Float64Array areas = {}) {
    session = EditSession(squaresLayer(n, std::move(areas)));
    session.beginAsync();
  }
  EditSession session;
};

TEST_F(EditSessionPackingTest, PersistableFeaturesDropOtherKinds) {
  open(3);
  session.apply(std::make_unique<AddFeatureCmd>(lineFeature()));
  session.apply(std::make_unique<AddFeatureCmd>(newSquare(9, "new")));
  // The two added features are the materialized ones; the three from the layer are still packed.
  // Collecting the persistable features below unpacks those as well, and the line counts too
  // although it is left out of the result: 3 + 2 = 5.
  EXPECT_EQ(session.working.materializedCount(), 2);
  const QList<EditableFeature> kept = waitFor(session._persistableWorkingAsync());
  QStringList ids;
  for (const EditableFeature& f : kept) ids << f.attrs.value("id");
  EXPECT_EQ(ids, (QStringList{"f0", "f1", "f2", "new"}));
  EXPECT_EQ(session.working.materializedCount(), 5);
}

TEST_F(EditSessionPackingTest, FieldOrderAppendsNewKeys) {
  open(3);
  // Feature 2 is edited before feature 1, so an order taken from the edit history would put the
  // two new keys the other way round.
  session.apply(std::make_unique<AttrEditCmd>(2, "备注", "x"));
  session.apply(std::make_unique<AttrEditCmd>(1, "面积", "1"));
  // From the unpacked working features, ascending: feature 1's key before feature 2's.
  EXPECT_EQ(session._fieldOrder(), (QStringList{"id", "面积", "备注"}));
  const QList<EditableFeature> kept = waitFor(session._persistableWorkingAsync());
  // Given a list, the order comes from that list alone. No feature was dropped here, so kept[2] is
  // feature 2, which never received feature 1's key.
  EXPECT_EQ(session._fieldOrder(QList<EditableFeature>{kept[2]}), (QStringList{"id", "备注"}));
  EXPECT_EQ(waitFor(session.buildLayerDataAsync()).fieldNames, (QStringList{"id", "面积", "备注"}));
}

TEST_F(EditSessionPackingTest, CarriedOverPlanarAreas) {
  // The old areas belong to features 0 to 2, and feature 1 is reshaped in every case, so its 11
  // can never be carried. In the short array 10 would still fit feature 0, yet the length mismatch
  // discards everything. In the last two cases neither unchanged feature has a finite positive
  // area, and the result is empty instead of a row of zeros.
  struct Case {
    const char* name;
    Float64Array old;
    Float64Array expected;
  } cases[] = {
      // Feature 1 is reshaped, feature 3 is new: 0 until the areas are recomputed.
      {"kept, changed and new", {10, 11, 12}, {10, 0, 12, 0}},
      {"old array shorter than the features", {10, 11}, {}},
      {"non-finite and zero areas", {qQNaN(), 11, 0}, {}},
      {"negative and infinite", {-1, 11, qInf()}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    open(3, c.old);
    EditableFeature before = session.working[1];
    EditableFeature after = before.clone();
    after.rings[0][0].moveTo(after.rings[0][0].x() - 0.001, after.rings[0][0].y());
    session.apply(std::make_unique<GeometryEditCmd>(1, before, after, "移动顶点"));
    session.apply(std::make_unique<AddFeatureCmd>(newSquare(9, "new")));
    const QList<EditableFeature> kept = waitFor(session._persistableWorkingAsync());
    EXPECT_EQ(session._committedFeaturePlanarAreaM2(kept), c.expected);
    // The packed data must hold the same areas as the helper returns for the kept features.
    EXPECT_EQ(waitFor(session.buildLayerDataAsync()).featurePlanarAreaM2, c.expected);
  }
  open(3, {10, 11, 12});
  EXPECT_TRUE(session._committedFeaturePlanarAreaM2({}).isEmpty());
}

TEST_F(EditSessionPackingTest, BuildLayerDataCarriesTheLayerFacts) {
  open(600);  // more than one slice of 512
  session.apply(std::make_unique<AddFeatureCmd>(lineFeature()));
  session.apply(std::make_unique<AttrEditCmd>(5, "id", "renamed"));
  QFuture<LayerData> future = session.buildLayerDataAsync();
  // The build must not complete inside the call; the rest happens while waitFor runs the event
  // loop.
  EXPECT_FALSE(future.isFinished());
  const LayerData d = waitFor(future);
  const LayerData& old = *session.layer->data;
  // 600 and not 601, because the added line is dropped.
  EXPECT_EQ(d.featureCount, 600);
  EXPECT_EQ(d.geometryType, "Polygon");
  EXPECT_EQ(d.epsg, 4527);
  EXPECT_EQ(d.geodesicAreaM2, 123);
  EXPECT_EQ(d.planarAreaM2, 122);
  EXPECT_TRUE(d.sourceIsProjected);
  EXPECT_EQ(d.crsName, old.crsName);
  EXPECT_EQ(d.recommendedAreaMode, 0);
  EXPECT_TRUE(d.allowLocalPlanarFallback);
  EXPECT_EQ(d.attrs[5].value("id"), "renamed");
  // The edits to the polygons touched attributes alone, so coordinates and ring offsets must match
  // the old arrays exactly.
  EXPECT_EQ(d.srcXY, old.srcXY);
  EXPECT_EQ(d.ringVertexOffsets, old.ringVertexOffsets);
  // The old data is left as it was.
  EXPECT_EQ(old.attrs[5].value("id"), "f5");
  EXPECT_EQ(old.featureCount, 600);
}

TEST_F(EditSessionPackingTest, CommittedAreaMetadataUsesTheLayerFacts) {
  open(2);
  session.apply(std::make_unique<AddFeatureCmd>(lineFeature()));
  // The real engine: the two squares (the line is dropped) in zone 39 (4527), near its central
  // meridian, where the plane and the ellipsoid agree closely.
  const EditableLayerAreaMetadata m = waitFor(session.computeCommittedAreaMetadataAsync());
  EXPECT_EQ(m.crsName, "CGCS2000 3度带 39带");
  EXPECT_TRUE(m.sourceIsProjected);
  EXPECT_EQ(m.recommendedAreaMode, 0);
  // A 0.01° square at the equator is about 1113 m by 1106 m, or 1.23e6 m². The tolerance is under
  // 1% of the sum, so the layer's stored 123 could not pass.
  EXPECT_NEAR(m.geodesicAreaM2, 2 * 1.2308e6, 2e4);
  EXPECT_NEAR(m.planarAreaM2, m.geodesicAreaM2, m.geodesicAreaM2 * 1e-3);
}

TEST(EditPackingGdal, UntouchedVerticesKeepGdalCoordinates) {
  test::TempDir dir;
  test::FixtureLayer layer;
  layer.epsg = 4326;
  layer.geometryType = wkbPolygon;
  layer.fields = {{"name", OFTString}};
  // Outer rings run clockwise and the hole counterclockwise, the order shapefiles use.
  layer.features = {
      {"POLYGON ((116.123456789012 39.987654321098,116.123456789012 39.988765432109,"
       "116.124567890123 39.988765432109,116.124567890123 39.987654321098,"
       "116.123456789012 39.987654321098))",
       {"a"}},
      {"POLYGON ((116.124567890123 39.987654321098,116.124567890123 39.988765432109,"
       "116.125678901234 39.988765432109,116.125678901234 39.987111111111,"
       "116.124567890123 39.987654321098),(116.1249 39.9879,116.1252 39.9879,"
       "116.1252 39.9882,116.1249 39.9882,116.1249 39.9879))",
       {"b"}},
  };
  const QString path = dir.file("parcels.shp");
  std::string error;
  ASSERT_TRUE(test::writeFixture(path, "ESRI Shapefile", {layer}, &error)) << error;
  const std::vector<test::ReferenceFeature> ref = test::readReference(path, 0);
  auto [data, srcXY] = loadLayerDataAsync(path, 0).result();
  ASSERT_EQ(data.featureCount, 2);
  auto mapLayer = std::make_shared<MapLayer>("p", "parcels", Qt::green,
                                             std::make_shared<LayerData>(std::move(data)));
  EditSession session(mapLayer);
  session.beginAsync();
  const EditableFeature before = session.working[1];
  EditableFeature after = before.clone();
  // The shift is about a centimetre. Near 116 neighbouring float32 values are some 7.6e-6 apart,
  // so it takes float64 to show it.
  after.rings[0][2].moveTo(after.rings[0][2].x() + 1e-7, after.rings[0][2].y());
  session.apply(std::make_unique<GeometryEditCmd>(1, before, after, "移动顶点"));

  const LayerData packed = waitFor(session.buildLayerDataAsync());
  ASSERT_EQ(packed.featureCount, 2);
  ASSERT_EQ(packed.srcXY.size(), packed.xy.size());
  int compared = 0;
  for (int f = 0; f < 2; ++f) {
    // Feature f owns rings r0 up to but not including r1, so the offsets need one entry more than
    // there are features.
    const quint32 r0 = packed.featureRingOffsets[f], r1 = packed.featureRingOffsets[f + 1];
    ASSERT_EQ(r1 - r0, ref[size_t(f)].rings.size());
    for (quint32 r = r0; r < r1; ++r) {
      const std::vector<double>& want = ref[size_t(f)].rings[r - r0];
      ASSERT_EQ(qsizetype(packed.ringCounts[r]) * 2, qsizetype(want.size()));
      for (quint32 k = 0; k < packed.ringCounts[r]; ++k) {
        // Ring offsets count vertices while srcXY holds x and y in turn, hence 2 * v and 2 * v +
        // 1.
        const qsizetype v = packed.ringVertexOffsets[r] + k;
        if (f == 1 && r == r0 && k == 2) {
          EXPECT_NE(packed.srcXY[2 * v], want[2 * k]);  // the moved vertex
          continue;
        }
        EXPECT_EQ(packed.srcXY[2 * v], want[2 * k]) << f << "/" << r << "/" << k;
        EXPECT_EQ(packed.srcXY[2 * v + 1], want[2 * k + 1]) << f << "/" << r << "/" << k;
        ++compared;
      }
    }
  }
  // Three rings of five vertices, closing point included, make 15, less the moved one. The count
  // fails if the loops skipped anything.
  EXPECT_EQ(compared, 14);
}

}  // namespace
}  // namespace terrakit
