// Union, clip, erase, the cutter operations and subtract-existing.
#include <gtest/gtest.h>

#include "core/mivo/mivo_native.h"
#include "features/geometry_ops/geom_ops.h"
#include "geom_ops_test_data.h"

namespace terrakit {
namespace {

using namespace terrakit::test;

// Exercises the operations that combine layers: union, clip, erase, the cutter operations chosen
// by name, and subtracting existing polygons from a new one. Inputs are rectangles in metres whose
// overlaps can be worked out by hand, and areaM2 sends the resulting geometry back through
// measureGeoJsonAsync. Besides the areas, the tests fix which properties survive, in what key
// order, and whether an input yields an empty collection, an empty geometry or a failed call. This
// constant is the exact text expected when no feature comes out.
const QString kEmpty = QStringLiteral(R"({"type":"FeatureCollection","features":[]})");

double areaM2(const Json& geometry) {
  return parsed(measureGeoJsonAsync(fc({featureOf(geometry)})).result())["area_m2"].get<double>();
}

// Joins the keys with commas in their stored order, so a comparison covers the order as well as
// the set of keys.
QString keysOf(const Json& object) {
  QStringList keys;
  for (auto it = object.begin(); it != object.end(); ++it) keys << QString::fromStdString(it.key());
  return keys.join(u',');
}

TEST(GeomUnion, AllFeaturesBecomeOneWithTheGivenProperties) {
  // A collection without "features" and one holding nothing but null geometries give the same
  // empty answer.
  EXPECT_EQ(unionFeaturesAsync(QStringLiteral("{}"), Json::object()).result(), kEmpty);
  EXPECT_EQ(unionFeaturesAsync(fc({featureOf(nullptr)}), Json::object()).result(), kEmpty);

  const Json props{{"名称", "合并"}, {"n", 2}};
  const Json r =
      parsed(unionFeaturesAsync(fc({featureOf(rectPolygon(0, 0, 100, 100)),
                                    featureOf(rectPolygon(50, 0, 150, 100)), featureOf(nullptr)}),
                                props)
                 .result());
  ASSERT_EQ(r["features"].size(), 1u);
  EXPECT_EQ(keysOf(r), QStringLiteral("type,features"));
  EXPECT_EQ(keysOf(r["features"][0]), QStringLiteral("type,properties,geometry"));
  EXPECT_EQ(r["features"][0]["properties"], props);
  EXPECT_EQ(r["features"][0]["geometry"]["type"], "Polygon");
  // The squares overlap by 50 m, so the outline is 150 × 100 = 15000; the null geometry adds
  // nothing and does not stop the union.
  EXPECT_NEAR(areaM2(r["features"][0]["geometry"]), 15000, 75);

  // Many features: one cascaded union with the same area as the pieces' outline.
  QString many = QStringLiteral(R"({"features":[)");
  // A square starts every 50 m and is 100 m wide, so neighbours overlap. The last one starts at
  // 9950 and ends at 10050, which gives 10050 × 100 = 1005000.
  for (int i = 0; i < 200; ++i) {
    if (i) many += u',';
    many += QString::fromStdString(featureOf(rectPolygon(i * 50.0, 0, i * 50.0 + 100, 100)).dump());
  }
  many += QStringLiteral("]}");
  const Json all = parsed(unionFeaturesAsync(many, Json::object()).result());
  ASSERT_EQ(all["features"].size(), 1u);
  EXPECT_NEAR(areaM2(all["features"][0]["geometry"]), 1005000, 1005000 * 0.005);
}

TEST(GeomClipErase, TheEngineAnswerComesBackWithTheTargetProperties) {
  const QString targets =
      fc({featureOf(rectPolygon(0, 0, 100, 100), Json{{"_idx", 4}, {"名", "甲"}})});
  // The mask covers the target from x = 50 and overhangs its top and bottom, so clipping keeps the
  // right half and erasing the left, 5000 each.
  const QString mask = fc({featureOf(rectPolygon(50, -10, 200, 110))});
  const Json clipped = parsed(clipGeoJsonAsync(targets, mask).result());
  ASSERT_EQ(clipped["features"].size(), 1u);
  EXPECT_EQ(clipped["features"][0]["properties"]["_idx"], 4);
  EXPECT_NEAR(areaM2(clipped["features"][0]["geometry"]), 5000, 30);
  const Json erased = parsed(eraseAsync(targets, mask).result());
  ASSERT_EQ(erased["features"].size(), 1u);
  EXPECT_EQ(erased["features"][0]["properties"]["名"], "甲");
  EXPECT_NEAR(areaM2(erased["features"][0]["geometry"]), 5000, 30);
  EXPECT_NE(failureOf(clipGeoJsonAsync(QStringLiteral("not json"), mask)),
            QStringLiteral("<no failure>"));
}

TEST(GeomCutter, OperationsKeepTargetsInOrderWithIdxLast) {
  const QString targets = fc({featureOf(rectPolygon(0, 0, 100, 100), Json{{"_idx", 7}, {"a", 1}}),
                              featureOf(nullptr, Json{{"_idx", 8}}),
                              featureOf(rectPolygon(200, 0, 300, 100), Json{{"b", 2}})});
  const QString cutter = fc({featureOf(rectPolygon(50, -10, 250, 110))});
  struct Case {
    const char* op;
    double area0, area1;
  };
  // The cutter is 200 × 120 = 24000 and covers half of each target. Difference and intersection
  // therefore leave 5000, and union gives 10000 + 24000 - 5000 = 29000.
  for (const Case& c : {Case{"difference", 5000, 5000}, Case{"intersection", 5000, 5000},
                        Case{"union", 29000, 29000}}) {
    const Json r = parsed(cutterOpAsync(targets, cutter, QString::fromLatin1(c.op)).result());
    // The target with a null geometry is left out, so output feature 1 comes from the third input.
    ASSERT_EQ(r["features"].size(), 2u) << c.op;
    // "_idx" stood before "a" in the input and is moved to the end of the properties.
    EXPECT_EQ(keysOf(r["features"][0]["properties"]), QStringLiteral("a,_idx")) << c.op;
    EXPECT_EQ(r["features"][0]["properties"]["_idx"], 7);
    EXPECT_EQ(keysOf(r["features"][1]["properties"]), QStringLiteral("b,_idx")) << c.op;
    // A target that came without "_idx" still gets the key, with null as its value.
    EXPECT_TRUE(r["features"][1]["properties"]["_idx"].is_null());
    EXPECT_NEAR(areaM2(r["features"][0]["geometry"]), c.area0, c.area0 * 0.005) << c.op;
    EXPECT_NEAR(areaM2(r["features"][1]["geometry"]), c.area1, c.area1 * 0.005) << c.op;
  }
  // An unknown operation keeps nothing; no cutter, or one that does not convert, gives nothing.
  EXPECT_EQ(cutterOpAsync(targets, cutter, QStringLiteral("xor")).result(), kEmpty);
  // A split and an area operation are both tried, and both answer with the empty collection
  // instead of failing when there is no usable cutter.
  for (const QString& op : {QStringLiteral("split_poly"), QStringLiteral("difference")}) {
    EXPECT_EQ(cutterOpAsync(targets, QStringLiteral("{}"), op).result(), kEmpty);
    EXPECT_EQ(cutterOpAsync(targets, fc({featureOf(nullptr)}), op).result(), kEmpty);
  }
}

TEST(GeomCutter, ATargetWhollyInsideComesBackEmptyNotMissing) {
  const QString targets = fc({featureOf(rectPolygon(10, 10, 20, 20), Json{{"_idx", 0}})});
  const Json r = parsed(
      cutterOpAsync(targets, fc({featureOf(rectPolygon(0, 0, 100, 100))}), "difference").result());
  // The cutter swallows the target, but its feature remains with its "_idx" and zero area, so the
  // caller can tell that target 0 was used up.
  ASSERT_EQ(r["features"].size(), 1u);
  EXPECT_EQ(r["features"][0]["properties"]["_idx"], 0);
  EXPECT_EQ(areaM2(r["features"][0]["geometry"]), 0.0);
}

TEST(GeomCutter, AFailedStepFailsTheCallInsteadOfDroppingTheTarget) {
  // Two points cannot make a ring: the engine cannot read the target.
  const Json unreadable{{"type", "Polygon"}, {"coordinates", {{lngLatAt(0, 0), lngLatAt(1, 1)}}}};
  const QString cutter = fc({featureOf(rectPolygon(50, -10, 250, 110))});
  for (const QString& op :
       {QStringLiteral("difference"), QStringLiteral("intersection"), QStringLiteral("union")}) {
    // The first target is readable, so the failure must come from the second, and the good result
    // for the first is not returned on its own.
    const QString why = failureOf(cutterOpAsync(
        fc({featureOf(rectPolygon(0, 0, 100, 100)), featureOf(unreadable)}), cutter, op));
    // The message opens with the target's position counted from one: index 1 is reported as 2.
    EXPECT_TRUE(why.startsWith(QStringLiteral("第 2 个要素"))) << why.toStdString();
  }
}

TEST(GeomCutter, SplitsGivePiecesOrTheTargetWhole) {
  const QString target = fc({featureOf(rectPolygon(0, 0, 100, 100), Json{{"_idx", 3}})});
  // The line overshoots the square by 10 m at both ends. It crosses the whole square at x = 50 and
  // leaves two pieces of 50 × 100.
  const Json across{{"type", "LineString"},
                    {"coordinates", {lngLatAt(50, -10), lngLatAt(50, 110)}}};
  const Json missing{{"type", "LineString"},
                     {"coordinates", {lngLatAt(500, -10), lngLatAt(500, 110)}}};
  const Json cut = parsed(cutterOpAsync(target, fc({featureOf(across)}), "split_line").result());
  ASSERT_EQ(cut["features"].size(), 2u);
  for (const Json& f : cut["features"]) {
    // Both pieces inherit the target's properties, so "_idx" is no longer unique after a split.
    EXPECT_EQ(f["properties"], Json({{"_idx", 3}}));
    EXPECT_NEAR(areaM2(f["geometry"]), 5000, 30);
  }
  const Json whole = parsed(cutterOpAsync(target, fc({featureOf(missing)}), "split_line").result());
  ASSERT_EQ(whole["features"].size(), 1u);
  EXPECT_EQ(whole["features"][0]["properties"]["_idx"], 3);
  // The line at x = 500 misses the target, whose geometry must then equal the input coordinate for
  // coordinate.
  EXPECT_EQ(whole["features"][0]["geometry"], parsed(target)["features"][0]["geometry"]);

  const Json byPolygon =
      parsed(cutterOpAsync(target, fc({featureOf(rectPolygon(50, -10, 150, 110))}), "split_poly")
                 .result());
  // Splitting by a polygon keeps the part inside the cutter as well as the part outside, where
  // "difference" would keep just the latter.
  ASSERT_EQ(byPolygon["features"].size(), 2u);
  for (const Json& f : byPolygon["features"]) EXPECT_EQ(f["properties"]["_idx"], 3);
}

TEST(GeomSubtractExisting, TheNewPolygonAvoidsTheExistingOnes) {
  const Json drawn = rectPolygon(0, 0, 100, 100);
  const QString fresh = fc({featureOf(drawn, Json{{"x", 1}})});
  const Json alone = parsed(subtractExistingAsync(fresh, QStringLiteral("{}")).result());
  ASSERT_EQ(alone["features"].size(), 1u);
  // The drawn feature's own properties are discarded even when there is nothing to subtract; its
  // geometry stays as drawn.
  EXPECT_EQ(alone["features"][0]["properties"], Json::object());
  EXPECT_EQ(alone["features"][0]["geometry"], drawn);

  const Json cut = parsed(
      subtractExistingAsync(fresh, fc({featureOf(rectPolygon(50, 0, 150, 100)),
                                       featureOf(rectPolygon(0, 50, 30, 150)), featureOf(nullptr)}))
          .result());
  ASSERT_EQ(cut["features"].size(), 1u);
  // The first existing polygon removes the right half and leaves 5000. The second overlaps what
  // remains over x 0 to 30 and y 50 to 100, another 1500, so 3500 is left.
  EXPECT_NEAR(areaM2(cut["features"][0]["geometry"]), 5000 - 1500, 25);
  // Without a new polygon the answer is empty, although the existing layer has one.
  EXPECT_EQ(subtractExistingAsync(QStringLiteral("{}"), fresh).result(), kEmpty);
}

}  // namespace
}  // namespace terrakit
