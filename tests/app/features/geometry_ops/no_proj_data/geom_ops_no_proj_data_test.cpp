// The operations when the engine has no projection data: every metric step falls back to the
// local frame instead of measuring or buffering in degrees.
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <algorithm>

#include "app/features/geometry_ops/geom_shrink_gap_checks.h"
#include "core/mivo/mivo_native.h"
#include "features/geometry_ops/geom_ops.h"
#include "features/geometry_ops/layer_data_ops.h"
#include "features/layers/layer_geojson.h"

namespace terrakit {
namespace {

using namespace terrakit::test;

class NoProjData : public ::testing::Test {
protected:
  // The engine's projection folder is process-wide; this program never has one that works.
  static void SetUpTestSuite() {
    // Static so that the folder outlives this function: the engine is pointed at it for the rest
    // of the program, and QTemporaryDir deletes its folder when it is destroyed.
    static QTemporaryDir empty;
    // The object is gone when this function returns; the tests rely on the process-wide folder
    // setting it leaves behind, which is why the probe below asks instance() and not this binding.
    MivoNative bindingOnEmptyFolder(MivoNative::_resolveLibPath(), empty.path());
    // An empty answer and a MivoError both count as "cannot transform"; only a non-empty WKT
    // leaves this true.
    bool transformed = true;
    try {
      transformed = !MivoNative::instance()
                         .transformWkt(QStringLiteral("POINT (116.4 39.9)"), 4326, 32650)
                         .isEmpty();
    } catch (const MivoError&) {
      transformed = false;
    }
    // Without this check the tests could pass through the ordinary projected path and show nothing
    // about the fallback.
    ASSERT_FALSE(transformed) << "the engine still finds projection data";
  }
};

TEST_F(NoProjData, TheSquareIsMeasuredInMetres) {
  const Json r = parsed(measureGeoJsonAsync(square100()).result());
  EXPECT_EQ(r["count"], 1);
  EXPECT_NEAR(r["area_m2"].get<double>(), 10000, 50);
  // One mu is 10000 / 15 ≈ 666.67 m², so the square's 10000 m² make 15 mu.
  EXPECT_NEAR(r["area_mu"].get<double>(), 15.0, 0.1);
  EXPECT_NEAR(r["length_m"].get<double>(), 400, 2);
}

TEST_F(NoProjData, BuffersGoThroughTheLocalFrame) {
  const Json point{{"type", "Point"}, {"coordinates", lngLatAt(0, 0, 60.0)}};
  const Json r =
      parsed(bufferGeoJsonAsync(fc({featureOf(point, Json{{"_idx", 0}})}), false, 100).result());
  ASSERT_EQ(r["features"].size(), 1u);
  EXPECT_EQ(r["features"][0]["properties"].dump(), R"({"_idx":0,"buffer_m":100.0})");
  // Both start outside the range of longitudes, so the first vertex of the ring replaces them.
  double minLng = 1e9, maxLng = -1e9;
  for (const Json& p : r["features"][0]["geometry"]["coordinates"][0]) {
    minLng = std::min(minLng, p[0].get<double>());
    maxLng = std::max(maxLng, p[0].get<double>());
  }
  // At latitude 60° a degree of longitude is about 111.3 km × cos 60° ≈ 55.7 km, so 100 m reach
  // 100 / 55700 ≈ 0.0018° to each side. A frame that ignored the latitude would give about 0.0009°
  // and miss the tolerance.
  EXPECT_NEAR(maxLng - kLng0, 0.0018, 0.00005);
  EXPECT_NEAR(kLng0 - minLng, 0.0018, 0.00005);

  const Json dissolved = parsed(bufferGeoJsonAsync(fc({featureOf(point)}), true, 100).result());
  ASSERT_EQ(dissolved["features"].size(), 1u);
  EXPECT_EQ(dissolved["features"][0]["properties"].dump(), R"({"buffer_m":100.0})");
}

TEST_F(NoProjData, TheShrinkGapComesBackInWgs84) {
  const ShrinkGapFixture s;
  expectGapShared(
      assignShrinkGapToNeighborsAsync(s.neighbours, s.shrunk, s.unshrunk, s.distance).result());
}

TEST_F(NoProjData, SliversAndChangesAreMeasuredInSquareMetres) {
  // In square degrees every polygon would be a sliver and every change piece a speck.
  const QString layer = fc({featureOf(rectPolygon(0, 0, 100, 100), Json{{"n", "big"}}),
                            featureOf(rectPolygon(100, 0, 105, 100), Json{{"n", "sliver"}})});
  // The limit of 1000 m² lies between the two areas: 5 × 100 = 500 for the sliver, 100 × 100 =
  // 10000 for its neighbour.
  const Json r = parsed(eliminateGeoJsonAsync(layer, 1000).result());
  EXPECT_EQ(r["eliminated"], 1);
  ASSERT_EQ(r["features"].size(), 1u);
  EXPECT_EQ(r["features"][0]["properties"]["n"], "big");
  // Measuring the survivor again tells merging from dropping: 10000 + 500 = 10500 m², where a
  // deleted sliver would leave 10000.
  EXPECT_NEAR(
      parsed(measureGeoJsonAsync(fc({featureOf(r["features"][0]["geometry"])})).result())["area_m2"]
          .get<double>(),
      10500, 60);

  // The second square is the first one moved by 50 m, so the overlap and each strip left over
  // measure 50 × 100 = 5000 m².
  const Json changes =
      parsed(changeDetectionGeoJsonAsync(fc({featureOf(rectPolygon(0, 0, 100, 100))}),
                                         fc({featureOf(rectPolygon(50, 0, 150, 100))}), "dl")
                 .result());
  ASSERT_EQ(changes["features"].size(), 1u);
  EXPECT_NEAR(changes["features"][0]["properties"]["area_m2"].get<double>(), 5000, 30);
}

// Without projection data the engine's array entry leaves the layer to the GeoJSON path, whose
// local frame still merges the sliver.
TEST_F(NoProjData, EliminateOfALoadedLayerTakesTheLocalFrame) {
  const LayerData layer =
      geoJsonToLayerDataAny(fc({featureOf(rectPolygon(0, 0, 100, 100), Json{{"n", "big"}}),
                                featureOf(rectPolygon(100, 0, 105, 100), Json{{"n", "sliver"}})}))
          .first;
  const EliminatedLayer r = eliminateLayerDataAsync(layer, 1000).result();
  EXPECT_EQ(r.eliminated, 1);
  EXPECT_EQ(r.collectionCount, 1);
  ASSERT_EQ(r.data.featureCount, 1);
  EXPECT_EQ(r.data.attrs[0].value(QStringLiteral("n")), QStringLiteral("big"));
  // Kept in a variable because the call below takes its address.
  const Float64Array xy = layer.lngLatXY();
  qint64 merged = 0;
  // Calling the array entry directly shows that it declines this layer, so the merge checked above
  // must have come from the other path.
  EXPECT_FALSE(MivoNative::instance()
                   .eliminateLayerArrays(
                       {&xy, &layer.ringCounts, &layer.ringHoles, &layer.featureRingOffsets, 2},
                       1000, merged)
                   .has_value());
}

}  // namespace
}  // namespace terrakit
