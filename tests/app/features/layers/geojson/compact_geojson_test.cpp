// Compact records written as GeoJSON, and layers loaded through the engine written back out:
// parts grouped by hole flags, progress on large records, and the source coordinates and areas
// kept through load and write.
#include <gtest/gtest.h>

#include <QFuture>

#include <cmath>
#include <functional>

#include "core/json.h"
#include "core/mivo/mivo_native.h"
#include "features/layers/compact_geojson.h"
#include "features/layers/layer_geojson.h"
#include "features/layers/layer_loading.h"
#include "support/gdal_fixtures.h"
#include "support/test_env.h"

namespace terrakit {
namespace {

// Text that is not valid JSON throws, which fails the calling test.
Json parse(const QString& text) { return Json::parse(text.toStdString()); }

// A compact record of unit squares: feature k owns the rings listed in `rings[k]`, each ring a
// closed square at x = its index, with the hole flags given.
CompactVector squares(const QString& type,
                      const std::vector<std::vector<quint32>>& holesPerFeature) {
  CompactVector cv;
  cv.geometryType = type;
  cv.featureRingOffsets << 0;
  int ring = 0;
  for (const auto& holes : holesPerFeature) {
    for (quint32 h : holes) {
      const double x = ring++;
      // Four points per ring, the last repeating the first: ring 2 is (2,0), (3,0), (3,1), (2,0),
      // which adds eight numbers to `xy` and a count of 4. The ring index runs on across features,
      // so the x of a first vertex tells which ring it came from.
      cv.xy << x << 0 << x + 1 << 0 << x + 1 << 1 << x << 0;
      cv.ringCounts << 4;
      cv.ringHoles << h;
    }
    // The offsets are a running total of rings with one entry more than there are features.
    // Feature k owns the rings from offset k up to, but not including, offset k + 1, and a feature
    // without rings repeats the previous offset.
    cv.featureRingOffsets << quint32(cv.ringCounts.size());
  }
  cv.featureCount = int(holesPerFeature.size());
  cv.totalFeatureCount = cv.featureCount;
  return cv;
}

TEST(CompactGeoJson, PolygonPartsFollowTheHoleFlags) {
  // The offsets come out as 0, 4, 6, 6, 8, 9. A ring with flag 0 opens a new part and a ring with
  // flag 1 joins the part before it, so 0,1,0,1 gives two parts of two rings. One part is written
  // as Polygon, several as MultiPolygon, and no rings as a null geometry.
  const CompactVector cv = squares("Polygon", {{0, 1, 0, 1}, {1, 0}, {}, {0, 1}, {0}});
  const Json fc = parse(compactToGeoJson(cv));
  // The bytes handed to the engine are the same text.
  EXPECT_EQ(compactToGeoJsonUtf8(cv), compactToGeoJson(cv).toUtf8());
  ASSERT_EQ(fc["features"].size(), 5u);
  const Json g0 = fc["features"][0]["geometry"];
  EXPECT_EQ(g0["type"], "MultiPolygon");
  ASSERT_EQ(g0["coordinates"].size(), 2u);
  EXPECT_EQ(g0["coordinates"][0].size(), 2u);  // outer + hole
  EXPECT_EQ(g0["coordinates"][1].size(), 2u);
  EXPECT_EQ(g0["coordinates"][1][0][0], parse("[2.0,0.0]"));  // the third ring opens part two
  const Json g1 = fc["features"][1]["geometry"];
  EXPECT_EQ(g1["type"], "MultiPolygon");  // a leading hole starts a part of its own
  EXPECT_EQ(g1["coordinates"].size(), 2u);
  EXPECT_EQ(g1["coordinates"][0].size(), 1u);
  EXPECT_EQ(g1["coordinates"][1].size(), 1u);
  EXPECT_TRUE(fc["features"][2]["geometry"].is_null());
  EXPECT_EQ(fc["features"][3]["geometry"]["type"], "Polygon");
  EXPECT_EQ(fc["features"][3]["geometry"]["coordinates"].size(), 2u);
  EXPECT_EQ(fc["features"][4]["geometry"]["type"], "Polygon");
}

TEST(CompactGeoJson, ExactTextForLinesPointsAndProperties) {
  // One ring gives a LineString, two give a MultiLineString.
  CompactVector lines = squares("Polyline", {{0}, {0, 0}});
  lines.fieldNames = {"name", "v"};
  AttrMap a;
  // Inserted in the opposite order to `fieldNames`, while the expected text has "name" first. The
  // values are strings, so 2.5 stays in quotes.
  a.insert("v", "2.5");
  a.insert("name", "河流");
  // One attribute map for two features: the second feature is written with empty properties.
  lines.attrs = {a};
  EXPECT_EQ(
      compactToGeoJson(lines),
      QStringLiteral(R"({"type":"FeatureCollection","features":[{"type":"Feature","properties":)"
                     R"({"name":"河流","v":"2.5"},"geometry":{"type":"LineString","coordinates":)"
                     R"([[0.0,0.0],[1.0,0.0],[1.0,1.0],[0.0,0.0]]}},{"type":"Feature",)"
                     R"("properties":{},"geometry":{"type":"MultiLineString","coordinates":)"
                     R"([[[1.0,0.0],[2.0,0.0],[2.0,1.0],[1.0,0.0]],)"
                     R"([[2.0,0.0],[3.0,0.0],[3.0,1.0],[2.0,0.0]]]}}]})"));

  CompactVector points;
  points.geometryType = "Point";
  // The offsets 0, 1, 3, 3 give the features one, two and no points: Point, MultiPoint and null.
  // The comparison is on exact text, so it also fixes the number format: all digits are kept, 3
  // becomes 3.0 and 1e-7 becomes 1e-07.
  points.xy = {116.3912345678912, 39.9, 0.1, -0.2, 1e-7, 3};
  points.ringCounts = {1, 1, 1};
  points.ringHoles = {0, 0, 0};
  points.featureRingOffsets = {0, 1, 3, 3};
  points.featureCount = 3;
  EXPECT_EQ(
      compactToGeoJson(points),
      QStringLiteral(R"({"type":"FeatureCollection","features":[{"type":"Feature","properties":{},)"
                     R"("geometry":{"type":"Point","coordinates":[116.3912345678912,39.9]}},)"
                     R"({"type":"Feature","properties":{},"geometry":{"type":"MultiPoint",)"
                     R"("coordinates":[[0.1,-0.2],[1e-07,3.0]]}},)"
                     R"({"type":"Feature","properties":{},"geometry":null}]})"));
}

TEST(CompactGeoJson, ProgressAtEveryFiftyThousandFeatures) {
  CompactVector cv;
  cv.geometryType = "Point";
  // 120000 is not a multiple of the step, so calls are expected at 50000 and 100000 and none at
  // the end.
  const int n = 120000;
  cv.featureCount = n;
  cv.xy.resize(2 * n, 0.5);
  cv.ringCounts.resize(n, 1);
  cv.ringHoles.resize(n, 0);
  cv.featureRingOffsets.resize(n + 1);
  // Runs up to and including n because there are n + 1 offsets; each feature gets exactly one
  // point.
  for (int i = 0; i <= n; ++i) cv.featureRingOffsets[i] = quint32(i);
  QList<std::pair<int, int>> calls;
  const QString text = compactToGeoJson(cv, [&](int w, int t) { calls.append({w, t}); });
  EXPECT_EQ(calls, (QList<std::pair<int, int>>{{50000, n}, {100000, n}}));
  EXPECT_TRUE(text.endsWith(QStringLiteral(R"([0.5,0.5]}}]})")));
}

TEST(CompactGeoJson, RecordsThatDoNotFitTogetherFail) {
  CompactVector cv = squares("Polygon", {{0}});
  // The ring still claims four points, which need eight numbers, but only four are left. The
  // writer has to throw instead of reading past the end.
  cv.xy.resize(4);
  EXPECT_THROW(compactToGeoJson(cv), GeoJsonError);
  cv = squares("Polygon", {{0}});
  // Three features need four offsets, and this record has only 0 and 1.
  cv.featureCount = 3;
  EXPECT_THROW(compactToGeoJson(cv), GeoJsonError);
}

// ---- through the engine's loader -----------------------------------------------------------

const char* kParcels[] = {
    // Two parts, the first with a hole; coordinates with all their digits.
    "MULTIPOLYGON (((116.391234567891 39.9071234567891,116.401234567891 39.9071234567891,"
    "116.401234567891 39.9171234567891,116.391234567891 39.9171234567891,"
    "116.391234567891 39.9071234567891),(116.393333333333 39.9093333333333,"
    "116.395555555555 39.9093333333333,116.395555555555 39.9111111111111,"
    "116.393333333333 39.9093333333333)),((116.41 39.91,116.42 39.91,116.42 39.92,"
    "116.41 39.91)))",
    "MULTIPOLYGON (((-70.123456789012 -33.987654321098,-70.1 -33.987654321098,-70.1 -33.9,"
    "-70.123456789012 -33.987654321098)))",
};

// Lets a unique_ptr own an OGR geometry. The handle is kept as void*, hence the casts to
// OGRGeometryH where it is used. The deleter is not run for a null pointer.
struct GeometryDestroyer {
  void operator()(void* g) const { OGR_G_DestroyGeometry(static_cast<OGRGeometryH>(g)); }
};
using Geometry = std::unique_ptr<void, GeometryDestroyer>;

// OGR moves the pointer it is given past the text it has read, so it gets the address of a local
// one. Text that cannot be read leaves `g` null and yields an empty Geometry.
Geometry fromWkt(const char* wkt) {
  OGRGeometryH g = nullptr;
  char* text = const_cast<char*>(wkt);
  OGR_G_CreateFromWkt(&text, nullptr, &g);
  return Geometry(g);
}

// The caller owns the new geometry, and it is null when OGR cannot read the JSON.
Geometry fromGeoJsonGeometry(const Json& g) {
  return Geometry(OGR_G_CreateGeometryFromJson(g.dump().c_str()));
}

// Writes a fresh GeoPackage for each test with parcels as layer 0 and wells as layer 1. The tests
// load by these indexes, so the order in which the layers are passed to writeDataset() matters.
class LoadedLayer : public ::testing::Test {
protected:
  void SetUp() override {
    path = dir.file(QStringLiteral("parcels.gpkg"));
    test::LayerSpec parcels{"parcels", wkbMultiPolygon, 4326, {{"name", OFTString}}, {}};
    parcels.features.push_back({kParcels[0], {"a"}});
    parcels.features.push_back({kParcels[1], {"b"}});
    test::LayerSpec wells{"wells", wkbPoint, 4326, {}, {}};
    wells.features.push_back({"POINT (114.123456789123 30.987654321987)", {}});
    ASSERT_TRUE(test::writeDataset(path, "GPKG", {parcels, wells}));
  }

  test::TempDir dir;
  QString path;
};

TEST_F(LoadedLayer, UntouchedLayerWritesBackItsSourceCoordinatesAndAreas) {
  // result() blocks until loading ends. No event loop runs meanwhile, so the load must be able to
  // finish without one.
  const auto [data, src] = loadLayerDataAsync(path, 0).result();
  ASSERT_EQ(data.featureCount, 2);
  const Json fc = parse(layerDataToGeoJson(data));
  ASSERT_EQ(fc["features"].size(), 2u);
  EXPECT_EQ(fc["features"][0]["properties"]["name"], "a");
  for (size_t i = 0; i < 2; ++i) {
    const Json g = fc["features"][i]["geometry"];
    const Geometry written = fromGeoJsonGeometry(g);
    const Geometry source = fromWkt(kParcels[i]);
    ASSERT_TRUE(written && source);
    auto* w = static_cast<OGRGeometryH>(written.get());
    auto* s = static_cast<OGRGeometryH>(source.get());
    // The second parcel is a MULTIPOLYGON with a single part in the source and comes back as a
    // plain Polygon. That is why areas and vertices are compared below and not the geometry types.
    EXPECT_EQ(g["type"], i == 0 ? "MultiPolygon" : "Polygon");
    // Areas are in square degrees. The first outer ring alone covers 0.01 by 0.01, or 1e-4, so the
    // tolerance is about one part in 1e11.
    EXPECT_NEAR(OGR_G_Area(w), OGR_G_Area(s), 1e-15) << i;
    // Every vertex within 1e-9 degrees of the source.
    const auto coordsOf = [](OGRGeometryH geom) {
      std::vector<double> out;
      // Multipolygons and polygons report their parts and rings as children, while a ring has none
      // and gives its points. A std::function is used so that the lambda can call itself. The
      // child references belong to their parent and are not destroyed here.
      std::function<void(OGRGeometryH)> walk = [&](OGRGeometryH x) {
        if (OGR_G_GetGeometryCount(x) > 0) {
          for (int k = 0; k < OGR_G_GetGeometryCount(x); ++k) walk(OGR_G_GetGeometryRef(x, k));
          return;
        }
        for (int k = 0; k < OGR_G_GetPointCount(x); ++k) {
          out.push_back(OGR_G_GetX(x, k));
          out.push_back(OGR_G_GetY(x, k));
        }
      };
      walk(geom);
      return out;
    };
    const std::vector<double> a = coordsOf(w);
    const std::vector<double> b = coordsOf(s);
    // Stops before the indexing below if the lengths differ. Values are compared position by
    // position, so the order of parts and rings and the first vertex of each ring must survive as
    // well.
    ASSERT_EQ(a.size(), b.size());
    for (size_t k = 0; k < a.size(); ++k) EXPECT_NEAR(a[k], b[k], 1e-9) << i << ":" << k;
  }

  // geoJsonFromSrc with the loader's array writes the same text.
  EXPECT_EQ(geoJsonFromSrc(data, src), layerDataToGeoJson(data));

  // Index 1 is the wells layer, whose single point must come back as Point with its digits kept.
  const auto [points, pointSrc] = loadLayerDataAsync(path, 1).result();
  const Json p = parse(layerDataToGeoJson(points))["features"][0]["geometry"];
  EXPECT_EQ(p["type"], "Point");
  EXPECT_NEAR(p["coordinates"][0].get<double>(), 114.123456789123, 1e-9);
  EXPECT_NEAR(p["coordinates"][1].get<double>(), 30.987654321987, 1e-9);
}

TEST_F(LoadedLayer, CompactRecordReadBackByGdalKeepsItsAreas) {
  // Takes the engine's compact record directly instead of going through loadLayerDataAsync(), and
  // lets GDAL read the written text back as an independent check.
  const CompactVector cv = MivoNative::instance().loadVectorCompact(path, 0, 4326);
  const QString file = dir.write(QStringLiteral("compact.geojson"), compactToGeoJson(cv).toUtf8());
  auto ds = test::openForReading(file);
  ASSERT_TRUE(ds);
  // The layer handle belongs to `ds`, which therefore has to stay alive until the loop is over.
  OGRLayerH layer = GDALDatasetGetLayer(static_cast<GDALDatasetH>(ds.get()), 0);
  ASSERT_EQ(OGR_L_GetFeatureCount(layer, TRUE), 2);
  // Counting may move the layer's read position, so reading is put back to the first feature.
  OGR_L_ResetReading(layer);
  // Features are paired with their sources by position, so the file must keep the order of the
  // record.
  for (const char* wkt : kParcels) {
    test::OgrFeature f(OGR_L_GetNextFeature(layer));
    ASSERT_TRUE(f);
    // The geometry is borrowed from `f` and is valid only until `f` is released at the end of this
    // round.
    OGRGeometryH g = OGR_F_GetGeometryRef(static_cast<OGRFeatureH>(f.get()));
    const Geometry source = fromWkt(wkt);
    // The validity check catches a misplaced ring, such as a hole outside its outer ring, that
    // could still give the right area.
    EXPECT_TRUE(OGR_G_IsValid(g)) << wkt;
    EXPECT_NEAR(OGR_G_Area(g), OGR_G_Area(static_cast<OGRGeometryH>(source.get())), 1e-15);
  }
}

}  // namespace
}  // namespace terrakit
