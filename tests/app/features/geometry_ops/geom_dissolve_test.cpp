// Dissolve without a field and by a field's value.
#include <gtest/gtest.h>

#include "features/geometry_ops/geom_ops.h"
#include "geom_ops_test_data.h"

namespace terrakit {
namespace {

using namespace terrakit::test;

// Dissolves small layers, first without a field and then by the text of a field's value, and
// checks how many pieces come out, in what order and how large they are. Areas come from areaM2,
// which passes a geometry through measureGeoJsonAsync. The last test covers failures, where one
// bad group fails the whole call.
double areaM2(const Json& geometry) {
  return parsed(measureGeoJsonAsync(fc({featureOf(geometry)})).result())["area_m2"].get<double>();
}

TEST(GeomDissolve, WithoutAFieldNeighboursMergeAndApartOnesStay) {
  const QString layer = fc({featureOf(rectPolygon(0, 0, 100, 100), Json{{"k", "a"}}),
                            featureOf(rectPolygon(100, 0, 200, 100), Json{{"k", "b"}}),
                            featureOf(rectPolygon(1000, 0, 1100, 100), Json{{"k", "a"}})});
  // An absent field and an empty field name mean the same. The two squares sharing the edge x =
  // 100 merge despite different "k" values, and the distant one stays apart: 20000 + 10000.
  for (const std::optional<QString>& field : {std::optional<QString>(), std::optional(QString())}) {
    const Json r = parsed(dissolveGeoJsonAsync(layer, field).result());
    ASSERT_EQ(r["features"].size(), 2u);
    double total = 0;
    for (const Json& f : r["features"]) total += areaM2(f["geometry"]);
    EXPECT_NEAR(total, 30000, 150);
  }
}

TEST(GeomDissolve, ByFieldGroupsOnTheValueTextAndKeepsOnlyThatProperty) {
  const QString layer =
      fc({featureOf(rectPolygon(0, 0, 100, 100), Json{{"地类", "林地"}, {"id", 1}}),
          featureOf(rectPolygon(100, 0, 200, 100), Json{{"地类", "林地"}, {"id", 2}}),
          featureOf(rectPolygon(0, 200, 100, 300), Json{{"地类", nullptr}}),
          featureOf(rectPolygon(100, 200, 200, 300), Json{{"other", 1}}),
          featureOf(rectPolygon(0, 400, 100, 500), Json{{"地类", 3}}),
          featureOf(rectPolygon(5000, 0, 5100, 100), Json{{"地类", "林地"}}),
          featureOf(nullptr, Json{{"地类", "耕地"}})});
  const Json r = parsed(dissolveGeoJsonAsync(layer, QStringLiteral("地类")).result());
  struct Want {
    const char* key;
    double area;
  };
  // Groups in first-seen order: 林地 (two pieces, far apart), "" (null and missing merged), 3.
  const Want want[] = {{"林地", 20000}, {"林地", 10000}, {"", 20000}, {"3", 10000}};
  // The 林地 group takes in the distant sixth feature, so it gives two pieces next to each other in
  // the output, ahead of later groups. 耕地 has a null geometry and gives none.
  ASSERT_EQ(r["features"].size(), std::size(want));
  for (size_t i = 0; i < std::size(want); ++i) {
    const Json& f = r["features"][i];
    // The number 3 is written back as text, and "id" is gone.
    EXPECT_EQ(f["properties"].dump(), Json({{"地类", want[i].key}}).dump()) << i;
    EXPECT_NEAR(areaM2(f["geometry"]), want[i].area, want[i].area * 0.005) << i;
  }
}

TEST(GeomDissolve, AGroupThatCannotBeMergedFailsTheCall) {
  const QString layer =
      fc({featureOf(rectPolygon(0, 0, 100, 100), Json{{"k", "a"}}),
          Json{{"type", "Feature"}, {"properties", {{"k", "b"}}}, {"geometry", 5}}});
  const QString why = failureOf(dissolveGeoJsonAsync(layer, QStringLiteral("k")));
  // Group "a" could be merged, but the geometry 5 in group "b" fails everything, and the message
  // names the group by its value.
  EXPECT_TRUE(why.contains(QStringLiteral("融合分组“b”失败"))) << why.toStdString();
  EXPECT_NE(failureOf(dissolveGeoJsonAsync(QStringLiteral("[]"), QStringLiteral("k"))),
            QStringLiteral("<no failure>"));
}

}  // namespace
}  // namespace terrakit
