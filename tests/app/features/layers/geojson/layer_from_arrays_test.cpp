// A layer made from longitude/latitude arrays is the layer the GeoJSON reader makes of the same
// features, bit for bit: the array results of the engine stand in for its GeoJSON results.
#include <gtest/gtest.h>

#include <cstring>
#include <numeric>

#include "core/json.h"
#include "features/layers/layer_areas.h"
#include "features/layers/layer_from_arrays.h"
#include "features/layers/layer_geojson.h"

namespace terrakit {
namespace {

// Compares memory instead of values: 0.0 and -0.0 differ here, and NaNs with the same bits are
// equal. The size check comes first so that memcmp stays inside both lists, and empty lists skip
// it because their data may be null.
template <typename T>
bool sameBits(const QList<T>& a, const QList<T>& b) {
  return a.size() == b.size() &&
         (a.isEmpty() || std::memcmp(a.constData(), b.constData(), sizeof(T) * a.size()) == 0);
}

// Only pointers are kept, so the texts must outlive the tests. The name becomes the suffix of the
// test's name and therefore has to be unique and made of letters, digits or underscores.
struct Case {
  const char* name;
  const char* geoJson;
};

class LayerFromArrays : public testing::TestWithParam<Case> {};

TEST_P(LayerFromArrays, EqualsTheReadersLayer) {
  const LayerData read = geoJsonToLayerDataAny(QString::fromUtf8(GetParam().geoJson)).first;
  // The maker gets only the reader's source coordinates, counts, offsets and attributes. Mercator
  // vertices, hole flags, vertex offsets, boxes and bounds are not passed in, so the comparisons
  // below check how they are derived.
  LayerData made = layerDataFromLngLat(read.geometryType, read.srcXY, read.ringCounts,
                                       read.featureRingOffsets, read.fieldNames, read.attrs);
  EXPECT_EQ(made.epsg, read.epsg);
  EXPECT_EQ(made.featureCount, read.featureCount);
  EXPECT_EQ(made.geometryType, read.geometryType);
  EXPECT_EQ(made.fieldNames, read.fieldNames);
  EXPECT_EQ(made.attrs, read.attrs);
  EXPECT_TRUE(sameBits(made.srcXY, read.srcXY));
  EXPECT_TRUE(sameBits(made.xy, read.xy));
  EXPECT_EQ(made.ringCounts, read.ringCounts);
  EXPECT_EQ(made.ringHoles, read.ringHoles);
  EXPECT_EQ(made.featureRingOffsets, read.featureRingOffsets);
  EXPECT_EQ(made.ringVertexOffsets, read.ringVertexOffsets);
  EXPECT_TRUE(sameBits(made.featureBboxes, read.featureBboxes));
  EXPECT_EQ(std::memcmp(made.bounds.data(), read.bounds.data(), sizeof made.bounds), 0);
  // A polygon layer comes with the total the status bar would otherwise measure on its thread.
  if (made.isPolygon() && made.featureCount > 0) {
    // Selects every feature by index, 0 to featureCount - 1, for the area call.
    QList<int> all(made.featureCount);
    std::iota(all.begin(), all.end(), 0);
    const double measured =
        sumPositiveFinite(layerFeatureAreasM2(read, all, AreaBasis::ellipsoidal()));
    EXPECT_GT(measured, 0);
    // No tolerance: the total has to be the same double as the sum over the features measured
    // here.
    EXPECT_EQ(made.geodesicAreaM2, measured);
  } else {
    // Line, point and empty layers carry no area.
    EXPECT_EQ(made.geodesicAreaM2, 0);
  }
}

// 20,000 small squares with a hole each over the world, enough to split the work over threads.
std::string manySquares() {
  Json features = Json::array();
  for (int i = 0; i < 20000; ++i) {
    // A grid of 200 columns and 100 rows. The last square starts at x = -179.5 + 199 * 1.79 =
    // 176.71 and y = -80 + 99 * 1.6 = 78.4, so all stay inside the valid degrees, and steps above
    // the side of 1.0 keep neighbours apart.
    const double x = -179.5 + (i % 200) * 1.79, y = -80 + (i / 200) * 1.6;
    const auto sq = [](double x0, double y0, double s) {
      return Json::array({{x0, y0}, {x0 + s, y0}, {x0 + s, y0 + s}, {x0, y0 + s}, {x0, y0}});
    };
    // The hole has half the side and starts a quarter in from the corner, so it lies centred in
    // its square and clear of the edge.
    features.push_back(Json{
        {"type", "Feature"},
        {"properties", {{"i", std::to_string(i)}}},
        {"geometry",
         {{"type", "Polygon"}, {"coordinates", {sq(x, y, 1.0), sq(x + 0.25, y + 0.25, 0.5)}}}}});
  }
  return Json{{"type", "FeatureCollection"}, {"features", features}}.dump();
}

// Has static storage because the last case keeps its c_str(). It is built at program start, even
// when a filter leaves that case out.
const std::string kMany = manySquares();

// The cases cover parts with and without holes, features with different attribute keys, an empty
// value, latitudes of 85.2 and -86 beyond the usual Web Mercator limit of about 85.05, a line
// between 179.9 and -179.9, several points in one feature, and no features at all. The lambda at
// the end names each test after its case.
INSTANTIATE_TEST_SUITE_P(
    Cases, LayerFromArrays,
    testing::Values(Case{"multiPolygons",
                         R"({"type":"FeatureCollection","features":[
{"type":"Feature","properties":{"名":"甲","n":"1"},"geometry":{"type":"MultiPolygon","coordinates":[[[[116.1,39.1],[116.2,39.1],[116.2,39.2],[116.1,39.1]]],[[[117,40],[117.5,40],[117.5,40.5],[117,40]],[[117.1,40.1],[117.2,40.1],[117.2,40.2],[117.1,40.1]]]]}},
{"type":"Feature","properties":{"x":""},"geometry":{"type":"Polygon","coordinates":[[[-70.1,-33.2],[-70,-33.2],[-70,-33.1],[-70.1,-33.2]]]}}]})"},
                    Case{"lines",
                         R"({"type":"FeatureCollection","features":[
{"type":"Feature","properties":{},"geometry":{"type":"MultiLineString","coordinates":[[[1,2],[3,4]],[[5,6],[7,8],[9,10]]]}},
{"type":"Feature","properties":{"a":"b"},"geometry":{"type":"LineString","coordinates":[[179.9,85.2],[-179.9,-86]]}}]})"},
                    Case{"points",
                         R"({"type":"FeatureCollection","features":[
{"type":"Feature","properties":{},"geometry":{"type":"Point","coordinates":[116.3,39.9]}},
{"type":"Feature","properties":{},"geometry":{"type":"MultiPoint","coordinates":[[1,1],[2,2]]}}]})"},
                    Case{"empty", R"({"type":"FeatureCollection","features":[]})"},
                    Case{"many", kMany.c_str()}),
    [](const testing::TestParamInfo<Case>& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace terrakit
