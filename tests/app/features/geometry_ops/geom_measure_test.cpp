// Measurement of collections in metres.
#include <gtest/gtest.h>

#include "features/geometry_ops/geom_ops.h"
#include "geom_ops_test_data.h"

namespace terrakit {
namespace {

using namespace terrakit::test;

// Measures collections through measureGeoJsonAsync, and through measureSingleAsync for the plain
// map form, and compares areas, lengths, counts and type flags with shapes of known size in
// metres. Empty input is compared as exact text, because the answer has two forms: a short one
// when there are no features, and the full one when there are features but none can be measured.
// The last test does the same for a long layer and requires repeatable output.
TEST(GeomMeasure, EmptyAndNullCollections) {
  for (const QString& in : {QStringLiteral("{}"), QStringLiteral(R"({"features":null})"),
                            QStringLiteral(R"({"type":"FeatureCollection","features":[]})")}) {
    EXPECT_EQ(measureGeoJsonAsync(in).result(),
              QStringLiteral(R"({"count":0,"area_m2":0,"length_m":0})"));
  }
  // Here features exist, so all members are written, with zeros as 0.0. The EPSG code is UTM zone
  // 31 north, which begins at longitude 0, and is what gets reported when no geometry supplies a
  // position.
  EXPECT_EQ(measureGeoJsonAsync(fc({featureOf(nullptr), featureOf(nullptr)})).result(),
            QStringLiteral(R"({"count":0,"utm_epsg":32631,"is_polygon":false,"is_line":false,)"
                           R"("area_m2":0.0,"area_ha":0.0,"area_mu":0.0,"length_m":0.0})"));
  // A geometry that is there but not an object fails the call.
  EXPECT_NE(failureOf(measureGeoJsonAsync(fc({featureOf(Json("x"))}))),
            QStringLiteral("<no failure>"));
}

TEST(GeomMeasure, TheHundredMetreSquare) {
  const Json r = parsed(measureGeoJsonAsync(square100()).result());
  EXPECT_EQ(r["count"], 1);
  EXPECT_EQ(r["utm_epsg"], 32650);
  EXPECT_EQ(r["is_polygon"], true);
  EXPECT_EQ(r["is_line"], false);
  EXPECT_NEAR(r["area_m2"].get<double>(), 10000, 50);
  // 10000 m² is 15 mu, at about 666.67 m² to the mu, and exactly one hectare.
  EXPECT_NEAR(r["area_mu"].get<double>(), 15.0, 0.1);
  EXPECT_NEAR(r["area_ha"].get<double>(), 1.0, 0.005);
  // For a polygon the length is its perimeter, 4 × 100.
  EXPECT_NEAR(r["length_m"].get<double>(), 400, 2);
  EXPECT_EQ(QString::fromStdString(r.begin().key()), QStringLiteral("count"));

  const QMap<QString, double> single = measureSingleAsync(square100()).result();
  EXPECT_NEAR(single.value(QStringLiteral("area_m2")), 10000, 50);
  EXPECT_NEAR(single.value(QStringLiteral("length_m")), 400, 2);
  const QMap<QString, double> none = measureSingleAsync(QStringLiteral("{}")).result();
  // The default of -1 would show through if the key were missing, so this proves that an empty
  // input still yields an "area_m2" entry of zero.
  EXPECT_EQ(none.value(QStringLiteral("area_m2"), -1), 0.0);
}

TEST(GeomMeasure, TypeFlags) {
  const Json square = rectPolygon(0, 0, 100, 100);
  const Json multi{{"type", "MultiPolygon"}, {"coordinates", {square["coordinates"]}}};
  const Json line{{"type", "LineString"}, {"coordinates", {lngLatAt(0, 0), lngLatAt(100, 0)}}};
  const Json gc{{"type", "GeometryCollection"}, {"geometries", {square, line}}};
  // A geometry that the engine cannot read still sets its flag but is not counted.
  const Json brokenLine{{"type", "LineString"}, {"coordinates", {lngLatAt(0, 0)}}};
  struct Case {
    Json geometry;
    bool polygon, line;
    int count;
  };
  // The flags follow the geometry's own type, so a collection sets neither although it holds both
  // a polygon and a line. The count covers just what could be read: the one-point line sets its
  // flag and counts 0.
  for (const Case& c : {Case{multi, true, false, 1}, Case{gc, false, false, 1},
                        Case{line, false, true, 1}, Case{brokenLine, false, true, 0}}) {
    const Json r = parsed(measureGeoJsonAsync(fc({featureOf(c.geometry)})).result());
    EXPECT_EQ(r["is_polygon"], c.polygon) << c.geometry.dump();
    EXPECT_EQ(r["is_line"], c.line) << c.geometry.dump();
    EXPECT_EQ(r["count"], c.count) << c.geometry.dump();
  }
  // The collection's square and line are measured in metres too.
  const Json r = parsed(measureGeoJsonAsync(fc({featureOf(gc)})).result());
  // The square inside the collection supplies the whole area; the line adds none.
  EXPECT_NEAR(r["area_m2"].get<double>(), 10000, 50);
}

TEST(GeomMeasure, AWholeLayerSumsInInputOrder) {
  Json features = Json::array();
  QString text = QStringLiteral(R"({"features":[)");
  // The squares are 100 m wide with gaps of 100 m. The last one ends at 299 × 200 + 100 = 59900 m,
  // so the layer is about 60 km long, and the tolerance of 50 m² per square leaves room for the
  // projection's change of scale along it.
  for (int i = 0; i < 300; ++i) {
    if (i) text += u',';
    text +=
        QString::fromStdString(featureOf(rectPolygon(i * 200.0, 0, i * 200.0 + 100, 100)).dump());
  }
  text += QStringLiteral("]}");
  const Json r = parsed(measureGeoJsonAsync(text).result());
  EXPECT_EQ(r["count"], 300);
  EXPECT_NEAR(r["area_m2"].get<double>(), 300 * 10000.0, 300 * 50.0);
  // The same text gives the same bytes however the work was split.
  EXPECT_EQ(measureGeoJsonAsync(text).result(), measureGeoJsonAsync(text).result());
}

}  // namespace
}  // namespace terrakit
