// A data set read with GDAL, edited, undone and redone: every vertex the edits did not move
// leaves the session with the float64 longitude/latitude GDAL reads, bit for bit.
#include <gtest/gtest.h>
#include <ogr_core.h>

#include "features/editing/edit_commands.h"
#include "features/editing/edit_session.h"
#include "features/layers/layer_loading.h"
#include "features/layers/map_layer.h"
#include "support/gdal_fixtures.h"
#include "support/test_env.h"

namespace terrakit {
namespace {

TEST(EditPrecisionGdal, UntouchedVerticesKeepTheirSourceCoordinates) {
  test::TempDir dir;
  test::FixtureLayer layer;
  layer.epsg = 4326;
  layer.geometryType = wkbPolygon;
  layer.fields = {{"name", OFTString}};
  // Neighbouring parcels sharing an edge, with coordinates no float32 can hold.
  layer.features = {
      {"POLYGON ((116.123456789012 39.987654321098,116.124567890123 39.987654321098,"
       "116.124567890123 39.988765432109,116.123456789012 39.988765432109,"
       "116.123456789012 39.987654321098))",
       {"a"}},
      {"POLYGON ((116.124567890123 39.987654321098,116.125678901234 39.987111111111,"
       "116.125678901234 39.988765432109,116.124567890123 39.988765432109,"
       "116.124567890123 39.987654321098),(116.1249 39.9879,116.1252 39.9879,"
       "116.1252 39.9882,116.1249 39.9882,116.1249 39.9879))",
       {"b"}},
      {"POLYGON ((116.125678901234 39.987111111111,116.126789012345 39.987222222222,"
       "116.126789012345 39.988333333333,116.125678901234 39.988765432109,"
       "116.125678901234 39.987111111111))",
       {"c"}},
  };
  const QString path = dir.file("parcels.gpkg");
  std::string error;
  ASSERT_TRUE(test::writeFixture(path, "GPKG", {layer}, &error)) << error;
  const std::vector<test::ReferenceFeature> ref = test::readReference(path, 0);
  auto [data, srcXY] = loadLayerDataAsync(path, 0).result();
  ASSERT_EQ(data.featureCount, 3);
  auto mapLayer = std::make_shared<MapLayer>("p", "parcels", Qt::green,
                                             std::make_shared<LayerData>(std::move(data)));

  EditSession session(mapLayer);
  session.beginAsync();
  // Feature 1 (the neighbour) loses its hole's second vertex position: it moves.
  const EditableFeature before = session.working[1];
  ASSERT_EQ(before.rings.size(), 2);
  EditableFeature after = before.clone();
  after.rings[1][1].moveTo(after.rings[1][1].x() + 1e-7, after.rings[1][1].y());
  session.apply(std::make_unique<GeometryEditCmd>(1, before, after, QStringLiteral("移动顶点")));
  // Feature 2 is replaced by a copy of itself (a split into one part), feature 0 renamed.
  session.apply(std::make_unique<ReplaceFeaturesCmd>(
      QMap<int, QList<EditableFeature>>{{2, {session.working[2]}}}, QStringLiteral("替换")));
  session.apply(std::make_unique<AttrEditCmd>(0, "name", "renamed"));
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round == 0 ? "after undo" : "after redo");
    if (round == 0) {
      for (int k = 0; k < 3; ++k) ASSERT_TRUE(session.undo());
    } else {
      for (int k = 0; k < 3; ++k) ASSERT_TRUE(session.redo());
    }
    ASSERT_EQ(session.working.length(), 3);
    for (int f = 0; f < 3; ++f) {
      const auto rings = session.working[f].toLngLatRings();
      const auto& want = ref[size_t(f)].rings;
      ASSERT_EQ(rings.size(), qsizetype(want.size())) << "feature " << f;
      for (qsizetype r = 0; r < rings.size(); ++r) {
        ASSERT_EQ(rings[r].size() * 2, qsizetype(want[size_t(r)].size()));
        for (qsizetype k = 0; k < rings[r].size(); ++k) {
          if (round == 1 && f == 1 && r == 1 && k == 1) {
            EXPECT_NE(rings[r][k].x(), want[size_t(r)][size_t(2 * k)]);  // the moved vertex
            continue;
          }
          EXPECT_EQ(rings[r][k].x(), want[size_t(r)][size_t(2 * k)])
              << "feature " << f << " ring " << r << " vertex " << k;
          EXPECT_EQ(rings[r][k].y(), want[size_t(r)][size_t(2 * k + 1)])
              << "feature " << f << " ring " << r << " vertex " << k;
        }
      }
    }
  }
}

}  // namespace
}  // namespace terrakit
