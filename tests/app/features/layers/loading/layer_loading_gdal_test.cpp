// Loading real data sets written with GDAL, compared with GDAL's own reading of them.
#include <gtest/gtest.h>
#include <ogr_core.h>

#include <QDir>
#include <QLoggingCategory>
#include <QRegularExpression>

#include <cmath>
#include <numeric>

#include "core/mivo/compact_vector.h"
#include "core/mivo/mivo_native.h"
#include "features/layers/layer_areas.h"
#include "features/layers/layer_loading.h"
#include "features/layers/map_layer.h"
#include "support/gdal_fixtures.h"
#include "support/test_env.h"

namespace terrakit {
namespace {

using test::FixtureFeature;
using test::FixtureField;
using test::FixtureLayer;
using test::ReferenceFeature;

// Blocks until the asynchronous load has finished, so the tests read like synchronous code. A
// failed load rethrows its exception from result(). The second member of the pair is the
// coordinate array the tests compare with srcXY.
std::pair<LayerData, Float64Array> load(const QString& path, int layer = 0) {
  return loadLayerDataAsync(path, layer).result();
}

// The float64 coordinates kept for every feature equal GDAL's reading, ring by ring.
void expectSameGeometry(const LayerData& d, const std::vector<ReferenceFeature>& ref,
                        double tolerance = 1e-12) {
  // A failed ASSERT returns from this helper only, and the calling test runs on. Checking the
  // count first keeps every index into ref below within range.
  ASSERT_EQ(d.featureCount, int(ref.size()));
  // Both arrays hold two values per vertex in the same order, so ringVertexOffsets can index
  // either of them.
  ASSERT_EQ(d.srcXY.size(), d.xy.size());
  for (int f = 0; f < d.featureCount; ++f) {
    // Offsets have one entry more than there are features, so f + 1 is valid for the last one.
    // With {0, 2, 4, 5}, feature 1 owns rings 2 and 3, and two equal neighbours mean a feature
    // without rings.
    const qsizetype r0 = d.featureRingOffsets[f], r1 = d.featureRingOffsets[f + 1];
    ASSERT_EQ(r1 - r0, qsizetype(ref[size_t(f)].rings.size())) << "feature " << f;
    for (qsizetype r = r0; r < r1; ++r) {
      const std::vector<double>& want = ref[size_t(f)].rings[size_t(r - r0)];
      // ringCounts counts vertices while the reference ring holds x and y as separate values,
      // hence the factor of two.
      ASSERT_EQ(qsizetype(d.ringCounts[r]) * 2, qsizetype(want.size())) << "feature " << f;
      // A vertex index, doubled below to reach its x. If the first ring has five vertices, the
      // second starts at v0 = 5, and its values start at srcXY[10].
      const qsizetype v0 = d.ringVertexOffsets[r];
      for (size_t k = 0; k < want.size(); ++k)
        ASSERT_NEAR(d.srcXY[2 * v0 + qsizetype(k)], want[k], tolerance)
            << "feature " << f << " ring " << r << " value " << k;
    }
  }
}

// The second argument is the reference the difference is measured against. The tiny lower bound
// keeps the divisor above zero: two zeros compare as 0, and a nonzero value against a zero
// reference gives a huge number that fails the check.
double relativeDiff(double a, double b) { return std::abs(a - b) / std::max(std::abs(b), 1e-300); }

// GoogleTest creates a new fixture object for each test, so each one writes its data sets into a
// TempDir of its own.
class LayerLoadingGdal : public ::testing::Test {
protected:
  test::TempDir dir;
};

TEST_F(LayerLoadingGdal, ProjectedShapefileWithHolesAndParts) {
  // CGCS2000 3-degree Gauss-Kruger zone 39 (central meridian 117°E), near 30°N.
  FixtureLayer layer;
  // Eastings in this system start with the zone number, so 39500000 lies on the central meridian.
  // All shapes are within about 10 km of it, where the projection hardly distorts areas; the loose
  // comparison of planar and geodesic totals below depends on that.
  layer.epsg = 4527;
  layer.geometryType = wkbPolygon;
  layer.fields = {{"name", OFTString}};
  // The first shape covers 400 x 300 less a 100 x 100 hole, 110000 square metres. The second is a
  // triangle of 5000 plus a rectangle of 4000. The three features have 2, 2 and 1 rings, which
  // gives the offsets {0, 2, 4, 5} expected below.
  layer.features = {
      {"POLYGON ((39500000 3300000,39500400 3300000,39500400 3300300,39500000 3300300,"
       "39500000 3300000),(39500100 3300100,39500100 3300200,39500200 3300200,"
       "39500200 3300100,39500100 3300100))",
       {"hole"}},
      {"MULTIPOLYGON (((39501000 3300000,39501100 3300000,39501100 3300100,39501000 3300000)),"
       "((39502000 3300000,39502050 3300000,39502050 3300080,39502000 3300080,"
       "39502000 3300000)))",
       {"parts"}},
      {"POLYGON ((39490000.25 3310000.5,39490321.75 3310017.25,39490290.5 3310260.125,"
       "39489990.75 3310230.375,39490000.25 3310000.5))",
       {"plain"}},
  };
  const QString path = dir.file("parcels.shp");
  std::string error;
  ASSERT_TRUE(test::writeFixture(path, "ESRI Shapefile", {layer}, &error)) << error;
  // The reference comes from the written file, not from the WKT above, so ring order or rounding
  // changed by the driver shows on both sides and does not count as a difference.
  const std::vector<ReferenceFeature> ref = test::readReference(path, 0);

  const auto [d, lngLat] = load(path);
  EXPECT_EQ(d.epsg, 4527);
  EXPECT_TRUE(d.sourceIsProjected);
  EXPECT_FALSE(d.crsName.isEmpty());
  // The projected source is given mode 1; the EPSG:4326 points in the GeoPackage test get 0.
  EXPECT_EQ(d.recommendedAreaMode, 1);
  EXPECT_EQ(d.geometryType, "Polygon");
  EXPECT_EQ(d.fieldNames, QStringList{"name"});
  expectSameGeometry(d, ref);
  EXPECT_EQ(lngLat, d.srcXY);

  // The planar total is GDAL's own sum of the geometry areas in the source CRS.
  double gdalSum = 0;
  for (const ReferenceFeature& f : ref) gdalSum += f.area;
  EXPECT_LT(relativeDiff(d.planarAreaM2, gdalSum), 1e-6) << d.planarAreaM2 << " vs " << gdalSum;
  EXPECT_EQ(d.originalPlanarAreaM2, d.planarAreaM2);
  ASSERT_EQ(d.featurePlanarAreaM2.size(), 3);
  // Each feature is checked as well as the total, because errors of opposite sign could cancel out
  // in the sum.
  for (int f = 0; f < 3; ++f)
    EXPECT_LT(relativeDiff(d.featurePlanarAreaM2[f], ref[size_t(f)].area), 1e-6) << f;

  // Both parts of the multi-part polygon are outer rings; the hole is flagged.
  EXPECT_EQ(d.featureRingOffsets, (Uint32Array{0, 2, 4, 5}));
  EXPECT_EQ(d.ringHoles, (Uint32Array{0, 1, 0, 0, 0}));

  // The ellipsoidal total agrees with the engine's exact per-feature geodesic areas, and with
  // the planar areas up to the projection's scale near its central meridian.
  const Float64Array geodesic = computeLayerFeatureGeodesicAreaM2Async(d).result();
  ASSERT_EQ(geodesic.size(), 3);
  // Both figures are geodesic, so only rounding may separate them. The planar comparison after it
  // allows a thousandth, since it sets a projected area against an ellipsoidal one.
  EXPECT_LT(relativeDiff(d.geodesicAreaM2, sumPositiveFinite(geodesic)), 1e-9);
  EXPECT_LT(relativeDiff(d.geodesicAreaM2, d.planarAreaM2), 1e-3);

  const MapLayer mapLayer(QStringLiteral("1"), QStringLiteral("parcels"), Qt::red,
                          std::make_shared<LayerData>(d));
  EXPECT_EQ(mapLayer.polygonPlanarAreaM2(), d.planarAreaM2);
  // polygonAreaM2 gives the ellipsoidal total even though this layer recommends mode 1; the planar
  // total has its own accessor.
  EXPECT_EQ(mapLayer.polygonAreaM2(), d.geodesicAreaM2);
}

TEST_F(LayerLoadingGdal, GeoPackageLayersKeepEveryKindAndItsAttributes) {
  // The value lists of the features below follow this field order.
  const std::vector<FixtureField> fields = {{"name", OFTString},
                                            {"count", OFTInteger},
                                            {"ratio", OFTReal},
                                            {"day", OFTDate},
                                            {"big", OFTInteger64}};
  // An unknown geometry type lets one layer hold single and multi-part shapes, and here also a
  // feature with none.
  FixtureLayer points{"pts", 4326, wkbUnknown, fields, {}};
  // 9007199254740993 is 2^53 + 1, which a double cannot hold: a detour through floating point
  // would turn it into ...992. The empty WKT stands for a feature without geometry, and nullopt
  // for a null field.
  points.features = {
      {"POINT (116.391234567890123 39.907654321098765)",
       {"北京", "3", "2.5", "2024/05/01", "9007199254740993"}},
      {"MULTIPOINT ((121.47 31.23),(113.26 23.13))", {std::nullopt, "-7", "2", std::nullopt, "0"}},
      {"", {"无几何", "0", "0.1", "1999/12/31", "1"}},
  };
  FixtureLayer lines{"lns", 4326, wkbUnknown, fields, {}};
  lines.features = {
      {"LINESTRING (100.1 20.2,100.3 20.25,100.35 20.4)", {"a", "1", "1", "2024/01/01", "1"}},
      {"MULTILINESTRING ((0 0,1 1),(2 2,3 3,4 2.5))", {"b", "2", "2", "2024/01/02", "2"}},
  };
  FixtureLayer polygons{"pgs", 4326, wkbPolygon, fields, {}};
  polygons.features = {
      {"POLYGON ((0 0,1 0,1 1,0 1,0 0))", {"sq", "1", "1", "2024/01/01", "1"}},
  };
  const QString path = dir.file("mixed.gpkg");
  std::string error;
  ASSERT_TRUE(test::writeFixture(path, "GPKG", {points, lines, polygons}, &error)) << error;

  const auto [p, pLngLat] = load(path, 0);
  EXPECT_EQ(p.geometryType, "Point");
  EXPECT_EQ(p.epsg, 4326);
  EXPECT_FALSE(p.sourceIsProjected);
  EXPECT_EQ(p.recommendedAreaMode, 0);
  EXPECT_EQ(p.planarAreaM2, 0);
  EXPECT_EQ(p.geodesicAreaM2, 0);
  expectSameGeometry(p, test::readReference(path, 0));
  // Points and lines keep their float64 coordinates too.
  EXPECT_EQ(pLngLat, p.srcXY);
  // Compared exactly, since the literal is rounded to the nearest double. A trip through float32
  // would keep only about seven significant digits and fail here.
  EXPECT_EQ(p.srcXY[0], 116.391234567890123);
  // GeoPackage numbers its rows from 1, so these source ids are not the feature positions 0 to 2.
  EXPECT_EQ(p.srcFid, (Int64Array{1, 2, 3}));
  EXPECT_EQ(p.fieldNames, (QStringList{"name", "count", "ratio", "day", "big"}));
  ASSERT_EQ(p.attrs.size(), 3);
  EXPECT_EQ(p.attrs[0].value("name"), "北京");
  EXPECT_EQ(p.attrs[0].value("count"), "3");
  EXPECT_EQ(p.attrs[0].value("ratio"), "2.5");
  EXPECT_EQ(p.attrs[0].value("day"), "2024/05/01");
  EXPECT_EQ(p.attrs[0].value("big"), "9007199254740993");
  // A null field becomes the text "null", so in the attribute map it looks the same as a string
  // with that content.
  EXPECT_EQ(p.attrs[1].value("name"), "null");
  // Written as "2" into a real field, the value comes back with its decimal part, unlike the
  // integer field "count".
  EXPECT_EQ(p.attrs[1].value("ratio"), "2.0");
  EXPECT_EQ(p.attrs[1].value("day"), "null");
  EXPECT_EQ(p.attrs[2].value("name"), "无几何");
  // The feature without geometry is kept, with no rings and an empty box.
  EXPECT_EQ(p.featureRingOffsets[2], p.featureRingOffsets[3]);
  // Each box takes four values, so feature 2 starts at index 8.
  EXPECT_EQ(p.featureBboxes.mid(8, 4), (Float32Array{0, 0, 0, 0}));

  const auto [l, lLngLat] = load(path, 1);
  EXPECT_EQ(l.geometryType, "Polyline");
  EXPECT_TRUE(l.isLine());
  expectSameGeometry(l, test::readReference(path, 1));
  EXPECT_EQ(lLngLat, l.srcXY);
  // One ring from the single line and two from the multi-part one. Further parts of a line are not
  // marked as holes.
  EXPECT_EQ(l.ringHoles, (Uint32Array{0, 0, 0}));

  const auto [g, gLngLat] = load(path, 2);
  EXPECT_EQ(g.geometryType, "Polygon");
  expectSameGeometry(g, test::readReference(path, 2));
  // Square metres for a one-degree square with a corner at latitude 0, longitude 0. The allowance
  // of 10 is less than one part in a billion.
  EXPECT_NEAR(g.geodesicAreaM2, 1.2308778361e10, 10);
}

TEST_F(LayerLoadingGdal, DxfWithoutCrs) {
  // EPSG 0 leaves the layer without a coordinate system, and with no fields declared the value
  // lists of the features stay empty. GDAL exposes the contents of a DXF file as a single layer
  // called "entities".
  FixtureLayer layer{"entities", 0, wkbUnknown, {}, {}};
  layer.features = {{"LINESTRING (500000.5 3300000.25,500010.75 3300020.5)", {}},
                    {"LINESTRING (500100 3300100,500150 3300120,500160 3300180)", {}}};
  const QString path = dir.file("drawing.dxf");
  std::string error;
  ASSERT_TRUE(test::writeFixture(path, "DXF", {layer}, &error)) << error;
  const auto [d, lngLat] = load(path);
  EXPECT_LT(d.epsg, 1);
  EXPECT_TRUE(d.crsName.isEmpty());
  // Coordinates of this size look like projected metres, but without a coordinate system the flag
  // stays false.
  EXPECT_FALSE(d.sourceIsProjected);
  EXPECT_EQ(d.geometryType, "Polyline");
  expectSameGeometry(d, test::readReference(path, 0));
  EXPECT_EQ(d.geodesicAreaM2, 0);
  EXPECT_EQ(d.planarAreaM2, 0);
}

TEST_F(LayerLoadingGdal, EveryFormatMatchesGdal) {
  const std::string poly =
      "POLYGON ((120.123456789 30.5,120.2 30.5,120.2 30.6,120.123456789 30.6,120.123456789 "
      "30.5),(120.15 30.52,120.15 30.55,120.17 30.55,120.15 30.52))";
  const std::string poly2 = "POLYGON ((121 31,121.5 31,121.25 31.4,121 31))";
  const std::string line = "LINESTRING (110.5 25.25,110.75 25.5,111.125 25.0625)";
  const std::string line2 = "LINESTRING (-70.5 -33.4,-70.6 -33.5)";
  const std::string point = "POINT (8.5417 47.3769)";
  const std::string point2 = "POINT (-0.1276 51.5072)";
  struct Case {
    const char* driver;
    const char* file;
    const char* kind;
    std::vector<std::string> wkts;
    // Cases that leave out the trailing members use these defaults. CSV needs its option because
    // the driver writes geometry as WKT only when asked, and GPX needs the layer name "waypoints"
    // to store points as such.
    std::vector<std::string> layerOptions = {};
    std::string layerName = "layer";
    int geometryType = wkbUnknown;
  } cases[] = {
      {"GeoJSON", "a.geojson", "Polygon", {poly, poly2}},
      {"FlatGeobuf", "a.fgb", "Polygon", {poly, poly2}, {}, "layer", wkbPolygon},
      {"KML", "a.kml", "Polyline", {line, line2}},
      {"LIBKML", "a.kmz", "Polygon", {poly, poly2}},
      {"GML", "a.gml", "Point", {point, point2}},
      {"GPX", "a.gpx", "Point", {point, point2}, {}, "waypoints", wkbPoint},
      {"MapInfo File", "a.tab", "Polygon", {poly, poly2}},
      {"CSV", "a.csv", "Polyline", {line, line2}, {"GEOMETRY=AS_WKT"}},
      {"OpenFileGDB", "a.gdb", "Polygon", {poly, poly2}, {}, "layer", wkbPolygon},
  };
  for (const Case& c : cases) {
    // Names the driver in every failure message. A failed write ends the whole test, so the
    // drivers after it in the table are not tried.
    SCOPED_TRACE(c.driver);
    // GPX layers have a fixed schema of their own.
    const bool gpx = std::string_view(c.driver) == "GPX";
    FixtureLayer layer{c.layerName, 4326, c.geometryType, {}, {}};
    if (!gpx) layer.fields = {{"name", OFTString}};
    for (const std::string& w : c.wkts)
      layer.features.push_back({w, gpx ? std::vector<std::optional<std::string>>{}
                                       : std::vector<std::optional<std::string>>{"n"}});
    const QString path = dir.file(QString::fromLatin1(c.file));
    std::string error;
    ASSERT_TRUE(test::writeFixture(path, c.driver, {layer}, &error, c.layerOptions)) << error;
    const auto [d, lngLat] = load(path);
    EXPECT_EQ(d.geometryType, c.kind);
    // Any rounding a format applies when writing is already in the file both sides read, so the
    // narrow default tolerance suits all drivers.
    expectSameGeometry(d, test::readReference(path, 0));
    EXPECT_EQ(lngLat, d.srcXY);
  }
}

TEST_F(LayerLoadingGdal, ManyFeaturesKeepTheirOrderAcrossBatches) {
  FixtureLayer layer{"grid", 4326, wkbPolygon, {{"i", OFTInteger}}, {}};
  for (int i = 0; i < 5000; ++i) {
    // A grid of 100 columns and 50 rows; i = 250 gives x = 100.5, y = 20.02. Triangles are 0.005
    // wide and at most 0.0046 high in cells of 0.01, so none overlap. The height changes in a
    // cycle of seven, so neighbours in a row also differ in shape.
    const double x = 100 + (i % 100) * 0.01, y = 20 + (i / 100) * 0.01;
    layer.features.push_back({"POLYGON ((" + std::to_string(x) + " " + std::to_string(y) + "," +
                                  std::to_string(x + 0.005) + " " + std::to_string(y) + "," +
                                  std::to_string(x + 0.005) + " " +
                                  std::to_string(y + 0.004 + (i % 7) * 0.0001) + "," +
                                  std::to_string(x) + " " + std::to_string(y) + "))",
                              {std::to_string(i)}});
  }
  const QString path = dir.file("grid.gpkg");
  std::string error;
  ASSERT_TRUE(test::writeFixture(path, "GPKG", {layer}, &error)) << error;
  const auto [d, lngLat] = load(path);
  const std::vector<ReferenceFeature> ref = test::readReference(path, 0);
  expectSameGeometry(d, ref);
  ASSERT_EQ(d.attrs.size(), 5000);
  for (int i = 0; i < 5000; ++i) {
    // The field holds the position at which the feature was written, so attributes that are
    // shifted or swapped show up at once. ASSERT stops at the first mismatch instead of reporting
    // thousands.
    ASSERT_EQ(d.attrs[i].value("i"), QString::number(i));
    ASSERT_EQ(d.srcFid[i], ref[size_t(i)].fid);
  }
  const Float64Array geodesic = computeLayerFeatureGeodesicAreaM2Async(d).result();
  EXPECT_LT(relativeDiff(d.geodesicAreaM2, sumPositiveFinite(geodesic)), 1e-9);
}

TEST_F(LayerLoadingGdal, EngineLimitsAndRefusals) {
  FixtureLayer layer{"pts", 4326, wkbPoint, {{"i", OFTInteger}}, {}};
  for (int i = 0; i < 5; ++i)
    layer.features.push_back({"POINT (" + std::to_string(i) + " 1)", {std::to_string(i)}});
  const QString path = dir.file("five.geojson");
  ASSERT_TRUE(test::writeFixture(path, "GeoJSON", {layer}));
  // Kept in a local so that the pointers handed to the engine below stay valid.
  const QByteArray p = path.toUtf8();
  const MivoNative::Api& api = MivoNative::instance().api();

  // A feature cap delivers the first features and says the layer is partial.
  MivoCompactVectorC* rec = api.mivo_load_vector_compact_ex(p.constData(), 0, 4326, 2, 0, 0);
  ASSERT_NE(rec, nullptr);
  const CompactVector capped = copyCompactRecord(*rec);
  // The copy owns its data, so the engine's record can be released before the copy is examined.
  api.mivo_compact_vector_free(rec);
  EXPECT_EQ(capped.featureCount, 2);
  EXPECT_EQ(capped.totalFeatureCount, 5);
  EXPECT_TRUE(capped.truncated);
  EXPECT_EQ(capped.attrs.size(), 2);

  // Above the attribute limit the features come without attributes, the field names stay.
  rec = api.mivo_load_vector_compact_ex(p.constData(), 0, 4326, 0, 0, 3);
  ASSERT_NE(rec, nullptr);
  const CompactVector noAttrs = copyCompactRecord(*rec);
  api.mivo_compact_vector_free(rec);
  EXPECT_EQ(noAttrs.featureCount, 5);
  EXPECT_FALSE(noAttrs.truncated);
  // Five features exceed the limit of three passed as the last argument, and the attributes are
  // dropped altogether, not cut to three. With 0 in that place the first call did deliver
  // attributes.
  EXPECT_TRUE(noAttrs.attrs.isEmpty());
  EXPECT_EQ(noAttrs.fieldNames, QStringList{"i"});

  // Only local files: no virtual file systems, URLs or missing paths; no layer out of range.
  for (const char* bad : {"/vsimem/five.geojson", "https://127.0.0.1:9/five.geojson",
                          "/nonexistent/five.geojson", ""}) {
    // A refusal is a null record, so there is nothing to free.
    EXPECT_EQ(api.mivo_load_vector_compact_ex(bad, 0, 4326, 0, 0, 0), nullptr) << bad;
  }
  EXPECT_EQ(api.mivo_load_vector_compact_ex(p.constData(), 1, 4326, 0, 0, 0), nullptr);
  // Only the EPSG argument differs from calls that succeed: 0 in place of 4326.
  EXPECT_EQ(api.mivo_load_vector_compact_ex(p.constData(), 0, 0, 0, 0, 0), nullptr);

  const QString missing = dir.file("missing.shp");
  try {
    // Waiting rethrows the exception stored in the future, so the line after it is reached only if
    // the load wrongly succeeds.
    loadLayerDataAsync(missing, 0).waitForFinished();
    ADD_FAILURE() << "no failure";
  } catch (const MivoError& e) {
    EXPECT_EQ(e.message(),
              QStringLiteral("加载失败（mivo_load_vector_compact 返回 NULL）：") + missing);
  }
}

// Qt takes a plain function as message handler, which cannot capture a local, so the test passes
// its list through this pointer.
QStringList* capturedLines = nullptr;
void captureDebug(QtMsgType, const QMessageLogContext&, const QString& message) {
  // Message type and category are ignored: while the handler is installed every Qt message lands
  // in the list, and with a null pointer it is dropped.
  if (capturedLines) capturedLines->append(message);
}

TEST_F(LayerLoadingGdal, PrintsLoadTimings) {
  FixtureLayer layer{"pts", 4326, wkbPoint, {}, {{"POINT (1 2)", {}}}};
  const QString path = dir.file("one.geojson");
  ASSERT_TRUE(test::writeFixture(path, "GeoJSON", {layer}));
  QStringList lines;
  capturedLines = &lines;
  const QtMessageHandler previous = qInstallMessageHandler(captureDebug);
  load(path);
  // Timings are diagnostics: silent unless their area is switched on.
  EXPECT_TRUE(lines.isEmpty()) << lines.join('\n').toStdString();
  QLoggingCategory::setFilterRules(QStringLiteral("terrakit.load.debug=true"));
  load(path);
  // Rules, handler and pointer are all put back before the first check that can end the test
  // early, so a failure does not carry them into later tests or leave a pointer to a dead list.
  QLoggingCategory::setFilterRules(QString());
  qInstallMessageHandler(previous);
  capturedLines = nullptr;
  // Exactly one line, from the second load alone. This also guards the access to lines[0] below.
  ASSERT_EQ(lines.size(), 1);
  EXPECT_TRUE(QRegularExpression(
                  QStringLiteral("^\\[加载计时\\] 引擎\\+拷贝=\\d+ms, 构建LayerData=\\d+ms$"))
                  .match(lines[0])
                  .hasMatch())
      << lines[0].toStdString();
}

}  // namespace
}  // namespace terrakit
