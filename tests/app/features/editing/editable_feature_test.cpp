// Editable features: unpacking, the shared geometry tests and the local area.
#include <gtest/gtest.h>

#include <cmath>

#include "features/editing/edit_working_list.h"
#include "features/editing/editable_feature.h"
#include "features/layers/map_layer.h"
#include "support/layer_test_data.h"

namespace terrakit {
namespace {

using test::boxRing;
using test::packLngLatLayer;

// Covers the geometry helpers for editable features: comparing, measuring, hit testing, type
// matching, unpacking from layer data and cloning. Shapes are either built directly in Mercator
// units or packed from degrees and unpacked again, the second way being needed wherever source
// coordinates matter. Clones let a test change one copy and compare it with the untouched one. The
// recurring rule is that a vertex keeps its source degree pair until it really changes position.
EditableFeature square(double x0, double y0, double side, bool hole = false) {
  EditRing r{{x0, y0}, {x0 + side, y0}, {x0 + side, y0 + side}, {x0, y0 + side}};
  return EditableFeature(QStringLiteral("Polygon"), {r}, {hole}, {});
}

TEST(EditableFeature, LooksSameWithinOneMillionth) {
  const EditableFeature a = square(0.1, 0.2, 0.01);
  struct Case {
    const char* name;
    double dx;
    bool flipHole;
    bool same;
  };
  for (const Case& c :
       {Case{"identical", 0, false, true}, Case{"1e-7 apart", 1e-7, false, true},
        Case{"2e-6 apart", 2e-6, false, false}, Case{"hole flag flipped", 0, true, false}}) {
    EditableFeature b = a.clone();
    // One coordinate of one vertex is shifted. A difference of 1e-7 passes and 2e-6 does not,
    // which brackets the tolerance from both sides.
    b.rings[0][2].setX(b.rings[0][2].x() + c.dx);
    if (c.flipHole) b.holes[0] = !b.holes[0];
    EXPECT_EQ(editableFeatureLooksSame(a, b), c.same) << c.name;
  }
  EditableFeature extra = a.clone();
  // The added point repeats the first vertex, so the outline is unchanged, yet a different vertex
  // count is enough to make the features differ.
  extra.rings[0] << EditPoint(0.1, 0.2);
  EXPECT_FALSE(editableFeatureLooksSame(a, extra));
}

TEST(EditableFeature, LocalAreaOfSquareAndHoleNearEquator) {
  // Degrees per metre at the equator on the 6,378,137 m sphere.
  const double d = 180.0 / (M_PI * 6378137.0);
  // The square has 100 m sides and the hole runs from 25 m to 75 m, so the areas are 100 × 100 =
  // 10000 and 10000 - 50 × 50 = 7500.
  const LayerData data = packLngLatLayer(
      {{boxRing(0, 0, 100 * d, 100 * d), boxRing(25 * d, 25 * d, 75 * d, 75 * d, true)}});
  EditableFeature f = unpackFeature(data, 0, nullptr, &data.srcXY);
  // Ring and hole flag are removed together to keep the two lists parallel, on a clone so that f
  // keeps its hole.
  EditableFeature outer = f.clone();
  outer.rings.removeLast();
  outer.holes.removeLast();
  EXPECT_NEAR(_editableFeatureLocalAreaM2(outer), 10000.0, 1.0);
  EXPECT_NEAR(_editableFeatureLocalAreaM2(f), 7500.0, 1.0);
  f.geometryType = QStringLiteral("LineString");
  // The rings are unchanged; the geometry type alone makes the area 0.
  EXPECT_EQ(_editableFeatureLocalAreaM2(f), 0.0);

  auto layer = std::make_shared<MapLayer>("l", "l", Qt::red, std::make_shared<LayerData>(data));
  EditWorkingList list(layer);
  list.initFromSource();
  // The list holds one feature, so 1 and -1 are out of range. They are skipped here, whereas
  // reading them with operator[] would throw.
  EXPECT_NEAR(editableFeaturesLocalAreaM2(list, {0, 1, -1}), 7500.0, 1.0);
}

TEST(EditableFeature, PointInHoleIsOutsideEvenWhenALaterOuterRingHoldsIt) {
  EditableFeature f = square(0, 0, 10);
  // The point (5, 5) lies in all three rings: the outer 0-10, the hole 4-6 and the later outer
  // 3-7. The hole decides, whatever the ring order.
  f.rings << square(4, 4, 2).rings[0] << square(3, 3, 4).rings[0];
  f.holes = {false, true, false};
  EXPECT_FALSE(pointInEditablePolygon(f, {5, 5}));
  EXPECT_TRUE(pointInEditablePolygon(f, {1, 1}));
  EXPECT_FALSE(pointInEditablePolygon(f, {11, 1}));
  // Two points enclose nothing, so even a point on the segment between them is outside.
  EXPECT_FALSE(pointInRing(EditRing{{0, 0}, {1, 1}}, {0.5, 0.5}));
}

TEST(EditableFeature, BaseGeometryMatch) {
  struct Case {
    const char* layerType;
    const char* featureType;
    bool match;
  };
  // The Multi prefix makes no difference in either direction. Layer types outside the point, line
  // and polygon families accept the features tried here.
  for (const Case& c :
       {Case{"Polygon", "MultiPolygon", true}, Case{"Polygon", "LineString", false},
        Case{"MultiLineString", "LineString", true}, Case{"LineString", "Polygon", false},
        Case{"Point", "MultiPoint", true}, Case{"Point", "Polygon", false},
        Case{"GeometryCollection", "Point", true}, Case{"Unknown", "Polygon", true}}) {
    EditableFeature f(c.featureType, {}, {}, {});
    EXPECT_EQ(editableFeatureMatchesBaseGeometry(f, c.layerType), c.match)
        << c.layerType << " / " << c.featureType;
  }
}

TEST(EditableFeature, UnpackKeepsSourcePairsUntilAVertexMoves) {
  const double lng = 116.123456789012345, lat = 39.987654321098765;
  LayerData data = packLngLatLayer({{boxRing(lng, lat, lng + 0.001, lat + 0.001)}});
  data.attrs = {AttrMap{{"id", "7"}}};
  // Passing the source coordinates makes unpacking start from the double values and not from the
  // float drawing values.
  const EditableFeature f = unpackFeature(data, 0, nullptr, &data.srcXY);
  EXPECT_EQ(f.srcIndex, 0);
  EXPECT_EQ(f.styleSrcIndex, 0);
  EXPECT_EQ(f.attrs.value("id"), "7");
  ASSERT_EQ(f.rings.size(), 1);
  const QPointF m = lngLatToMercator(lng, lat);
  EXPECT_DOUBLE_EQ(f.rings[0][0].x(), m.x());
  EXPECT_DOUBLE_EQ(f.rings[0][0].y(), m.y());

  EditableFeature moved = f.clone();
  // Even a shift of 1e-9 counts as a move. In unit-sphere Mercator, x is in radians, so it equals
  // about 5.7e-8 degrees of longitude.
  moved.rings[0][1].moveTo(moved.rings[0][1].x() + 1e-9, moved.rings[0][1].y());
  moved.rings[0][2].moveTo(moved.rings[0][2].toPointF());  // not a move
  const auto ll = moved.toLngLatRings();
  EXPECT_EQ(ll[0][0], QPointF(lng, lat));  // bit for bit
  EXPECT_EQ(ll[0][2], QPointF(lng + 0.001, lat + 0.001));
  // The moved vertex has lost its source pair, so its degrees are derived from the new position;
  // the other vertices are not affected.
  EXPECT_FALSE(moved.rings[0][1].hasLngLat());
  EXPECT_NEAR(ll[0][1].x(), lng + 0.001 + 1e-9 * 180 / M_PI, 1e-12);

  // Source coordinates of the wrong length: the float32 drawing coordinates are used.
  Float64Array shorter = data.srcXY;
  shorter.removeLast();
  const EditableFeature f32 = unpackFeature(data, 0, nullptr, &shorter);
  // The expected value is the stored float widened to double, so the rounding of the drawing
  // coordinates is visible in the feature.
  EXPECT_EQ(f32.rings[0][0].x(), double(data.xy[0]));
  EXPECT_EQ(f32.rings[0][0].y(), double(data.xy[1]));
  EXPECT_FALSE(f32.rings[0][0].hasLngLat());

  const AttrMap given{{"name", "x"}};
  // Attributes passed in replace those of the layer completely: the layer's id is not merged into
  // them.
  EXPECT_EQ(unpackFeature(data, 0, &given).attrs, given);
}

TEST(EditableFeature, CloneIsDeepAndFillsTheStyleIndex) {
  // The last argument is the source index, and the constructor also uses it for the style index.
  EditableFeature f(QStringLiteral("Polygon"), square(0, 0, 1).rings, {false}, {{"a", "1"}}, 4);
  EXPECT_EQ(f.styleSrcIndex, 4);
  // Cleared so that the clone has to fill it in again from the source index 4.
  f.styleSrcIndex.reset();
  EditableFeature c = f.clone();
  EXPECT_EQ(c.styleSrcIndex, 4);
  // Ring, attributes and hole flag are each changed in the clone; any storage still shared would
  // show up in f.
  c.rings[0][0].moveTo(9, 9);
  c.attrs["a"] = "2";
  c.holes[0] = true;
  EXPECT_EQ(f.rings[0][0].x(), 0.0);
  EXPECT_EQ(f.attrs["a"], "1");
  EXPECT_FALSE(f.holes[0]);
}

}  // namespace
}  // namespace terrakit
