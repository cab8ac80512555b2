/*
 * Covers the packed form of a layer: conversion to and from Mercator units, the defaults of a
 * layer's metadata, attribute lookup, geometry kinds, object serials and finding the polygon under
 * a point. Features are stored as flat arrays, with offsets leading from a feature to its rings
 * and from a ring to its vertices. A local helper builds those arrays from readable shapes, and
 * the picking tests then walk them through the real code. Expected values on edges and for empty
 * layers are exact, because they settle which side wins.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "features/layers/layer_data.h"

namespace terrakit {
namespace {

constexpr double kPi = std::numbers::pi;

// Mercator units here are radians, so 180° of longitude is π. Latitude is cut off at about
// 85.0511°, where y reaches π as well; without the cut the pole would lie at infinity.
TEST(Mercator, ClampsLatitudeAndRoundTrips) {
  const QPointF top = lngLatToMercator(0, 90);
  EXPECT_NEAR(top.y(), 3.14159265363, 1e-11);
  EXPECT_EQ(top.x(), 0.0);
  EXPECT_NEAR(lngLatToMercator(0, -90).y(), -3.14159265363, 1e-11);
  EXPECT_DOUBLE_EQ(lngLatToMercator(180, 0).x(), kPi);
  EXPECT_DOUBLE_EQ(lngLatToMercator(540, 0).x(), 3 * kPi);  // not wrapped
  // The way back cannot restore the pole: a latitude of 90 comes out as the limit of the cut-off.
  const QPointF back = mercatorToLngLat(kPi, top.y());
  EXPECT_NEAR(back.x(), 180.0, 1e-12);
  EXPECT_NEAR(back.y(), 85.05112878, 1e-9);
  const QPointF p = lngLatToMercator(116.391, 39.907);
  const QPointF ll = mercatorToLngLat(p);
  EXPECT_NEAR(ll.x(), 116.391, 1e-12);
  EXPECT_NEAR(ll.y(), 39.907, 1e-12);
}

TEST(Mercator, ConvertsFloatArraysPairwise) {
  const QPointF a = lngLatToMercator(120, 30), b = lngLatToMercator(-70.5, -33.4);
  const Float32Array xy{float(a.x()), float(a.y()), float(b.x()), float(b.y())};
  const Float64Array ll = mercXYToLngLat(xy);
  ASSERT_EQ(ll.size(), 4);
  // float32 vertices are good to about a metre, which is why srcXY keeps doubles
  EXPECT_NEAR(ll[0], 120, 1e-5);
  EXPECT_NEAR(ll[1], 30, 1e-5);
  EXPECT_NEAR(ll[2], -70.5, 1e-5);
  EXPECT_NEAR(ll[3], -33.4, 1e-5);
  EXPECT_TRUE(mercXYToLngLat({}).isEmpty());
}

// One ring of a feature in Mercator units. The flag, not the winding order, marks a hole.
struct Ring {
  std::vector<QPointF> pts;
  bool hole = false;
};
using Feature = std::vector<Ring>;

// Packs features given in Mercator units, as the loaders do.
LayerData makeLayer(const QString& type, const std::vector<Feature>& features) {
  Float32Array xy, boxes;
  Uint32Array counts, holes, fro{0}, rvo{0};
  // These zeros remain the result for a layer without vertices.
  std::array<double, 4> bounds{0, 0, 0, 0};
  bool any = false;
  for (const Feature& f : features) {
    float bx[4] = {0, 0, 0, 0};
    bool fAny = false;
    for (const Ring& r : f) {
      for (const QPointF& p : r.pts) {
        xy << float(p.x()) << float(p.y());
        // The first vertex seeds the box. Starting from the zeros instead would stretch the box of
        // a square at x = 20 to 22 back to the origin.
        if (!fAny) {
          bx[0] = bx[2] = float(p.x());
          bx[1] = bx[3] = float(p.y());
        }
        bx[0] = std::min(bx[0], float(p.x()));
        bx[1] = std::min(bx[1], float(p.y()));
        bx[2] = std::max(bx[2], float(p.x()));
        bx[3] = std::max(bx[3], float(p.y()));
        // The layer's bounds are seeded in the same way, once for the whole layer, and kept in
        // doubles while the feature boxes are float32.
        if (!any) bounds = {p.x(), p.y(), p.x(), p.y()};
        bounds = {std::min(bounds[0], p.x()), std::min(bounds[1], p.y()),
                  std::max(bounds[2], p.x()), std::max(bounds[3], p.y())};
        fAny = any = true;
      }
      counts << quint32(r.pts.size());
      holes << (r.hole ? 1u : 0u);
      // Two closed squares of five vertices give the offsets 0, 5, 10.
      rvo << rvo.last() + quint32(r.pts.size());
    }
    // A feature without rings repeats the previous offset and so spans nothing, but it keeps its
    // index.
    fro << fro.last() + quint32(f.size());
    // Four values are added even for an empty feature, which gets zeros, so the box of feature i
    // always starts at 4 × i.
    for (float v : bx) boxes << v;
  }
  return LayerData(4326, int(features.size()), type, {}, xy, counts, holes, bounds, {}, fro, rvo,
                   boxes);
}

Ring square(double x0, double y0, double x1, double y1, bool hole = false) {
  // The first corner is repeated at the end, so the ring is closed and has five vertices.
  return {{{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}, {x0, y0}}, hole};
}

TEST(LayerData, EmptyLayerHasSingleZeroOffsetsAndZeroBounds) {
  const LayerData empty;
  // With no features the offset array is still not empty: its single 0 keeps the rule of one entry
  // more than items.
  EXPECT_EQ(empty.featureRingOffsets, Uint32Array{0});
  EXPECT_EQ(empty.ringVertexOffsets, Uint32Array{0});
  EXPECT_TRUE(empty.xy.isEmpty());
  EXPECT_EQ(empty.bounds, (std::array<double, 4>{0, 0, 0, 0}));
  EXPECT_EQ(empty.featureCount, 0);
  const LayerData packed = makeLayer(QStringLiteral("Polygon"), {});
  EXPECT_EQ(packed.featureRingOffsets, Uint32Array{0});
  EXPECT_EQ(packed.ringVertexOffsets, Uint32Array{0});
  EXPECT_EQ(pickFeature(packed, 0, 0), std::nullopt);
}

TEST(LayerData, NamedValuesTakeTheirDefaults) {
  // Two features without rings: three equal feature offsets, a single vertex offset and eight
  // zeros for the two boxes.
  const LayerData plain(32650, 2, QStringLiteral("Polygon"), {}, {}, {}, {}, {0, 0, 0, 0}, {},
                        {0, 0, 0}, {0}, Float32Array(8, 0.0f));
  // Values that are not given come from the others: the total is the feature count, and the
  // original code is the layer's own.
  EXPECT_EQ(plain.totalFeatureCount, 2);
  EXPECT_EQ(plain.originalSourceEpsg, 32650);
  EXPECT_EQ(plain.recommendedAreaMode, 1);
  EXPECT_EQ(plain.originalRecommendedAreaMode, 1);
  EXPECT_EQ(plain.originalPlanarAreaM2, 0.0);

  LayerDataOptions o;
  o.totalFeatureCount = 10;
  o.truncated = true;
  o.sourceIsProjected = true;
  o.planarAreaM2 = 500;
  o.crsName = QStringLiteral("WGS 84 / UTM zone 50N");
  o.recommendedAreaMode = 0;
  const LayerData projected(32650, 2, QStringLiteral("Polygon"), {}, {}, {}, {}, {0, 0, 0, 0}, {},
                            {0, 0, 0}, {0}, Float32Array(8, 0.0f), o);
  EXPECT_EQ(projected.totalFeatureCount, 10);
  EXPECT_TRUE(projected.truncated);
  // The original fields were not set in the options, so they take the values of the current ones:
  // 500, projected, the same name and mode 0.
  EXPECT_EQ(projected.originalPlanarAreaM2, 500.0);
  EXPECT_TRUE(projected.originalSourceIsProjected);
  EXPECT_EQ(projected.originalCrsName, o.crsName);
  EXPECT_EQ(projected.originalRecommendedAreaMode, 0);

  o.sourceIsProjected = false;  // a planar total of an unprojected source is not kept
  const LayerData geographic(4326, 2, QStringLiteral("Polygon"), {}, {}, {}, {}, {0, 0, 0, 0}, {},
                             {0, 0, 0}, {0}, Float32Array(8, 0.0f), o);
  EXPECT_EQ(geographic.originalPlanarAreaM2, 0.0);
  // Original values given explicitly win over the derived ones, so 7 is kept although the source
  // is not projected.
  o.originalSourceEpsg = 4490;
  o.originalPlanarAreaM2 = 7;
  const LayerData given(4326, 2, QStringLiteral("Polygon"), {}, {}, {}, {}, {0, 0, 0, 0}, {},
                        {0, 0, 0}, {0}, Float32Array(8, 0.0f), o);
  EXPECT_EQ(given.originalSourceEpsg, 4490);
  EXPECT_EQ(given.originalPlanarAreaM2, 7.0);
}

TEST(LayerData, AttributesComeFromAttrsThenFetched) {
  // Six features, but attributes for just three of them below: index 5 is a valid feature whose
  // attributes are not loaded yet.
  LayerData d = makeLayer(QStringLiteral("Point"), std::vector<Feature>(6));
  d.attrs = {{{"n", "0"}}, {{"n", "1"}}, {{"n", "2"}}};
  ASSERT_NE(d.attrsAt(1), nullptr);
  EXPECT_EQ(d.attrsAt(1)->value("n"), QStringLiteral("1"));
  // A null pointer means that the attributes are not available, which a caller can tell apart from
  // a feature whose map is empty.
  EXPECT_EQ(d.attrsAt(5), nullptr);
  EXPECT_EQ(d.attrsAt(-1), nullptr);
  d.fetchedAttrs.insert(5, {{"n", "5"}});
  ASSERT_NE(d.attrsAt(5), nullptr);
  EXPECT_EQ(d.attrsAt(5)->value("n"), QStringLiteral("5"));
  d.fetchedAttrs.insert(1, {{"n", "other"}});  // attrs wins inside its range
  EXPECT_EQ(d.attrsAt(1)->value("n"), QStringLiteral("1"));
}

TEST(LayerData, GeometryKindFromTheTypeText) {
  const struct {
    const char* type;
    bool polygon, line, point;
  } cases[] = {
      {"Polygon", true, false, false},
      {"MultiPolygon", true, false, false},
      {"Polyline", false, true, false},
      {"MultiLineString", false, true, false},
      {"Point", false, false, true},
      {"MultiPoint", false, false, true},
      {"polygon_with_lines", true, false, false},
      {"", false, false, false},
  };
  // The text decides the kind. "Polyline" must not count as a polygon for its first four letters,
  // and "polygon_with_lines" must not count as a line layer although it contains "line".
  for (const auto& c : cases) {
    LayerData d;
    d.geometryType = QString::fromLatin1(c.type);
    EXPECT_EQ(d.isPolygon(), c.polygon) << c.type;
    EXPECT_EQ(d.isLine(), c.line) << c.type;
    EXPECT_EQ(d.isPoint(), c.point) << c.type;
  }
}

TEST(LayerData, LongitudeLatitudeComeFromSrcXYWhenItFits) {
  LayerData d = makeLayer(QStringLiteral("Polyline"),
                          {{{{lngLatToMercator(120.123456789, 30.5), lngLatToMercator(121, 31)}}}});
  // Without source coordinates the values come from the float32 vertices, hence the tolerance.
  EXPECT_NEAR(d.lngLatXY()[0], 120.123456789, 1e-5);
  // Two vertices need four numbers. This array fits, so it is returned as it stands, without a
  // tolerance.
  d.srcXY = {120.123456789, 30.5, 121, 31};
  EXPECT_EQ(d.lngLatXY(), d.srcXY);  // exact doubles for every geometry kind
  d.srcXY = {1, 2};                  // wrong length: ignored
  EXPECT_NEAR(d.lngLatXY()[2], 121, 1e-5);
}

// The serial identifies the object and not its content. Copying and moving both create an object
// with a new number, while assignment replaces the content and leaves the number alone.
TEST(LayerData, EveryDataObjectHasItsOwnFixedSerial) {
  LayerData a;
  const LayerData b;
  EXPECT_NE(a.serial(), b.serial());
  const quint64 aSerial = a.serial();
  LayerData copy = a;  // a copy is another object
  EXPECT_NE(copy.serial(), aSerial);
  LayerData moved = std::move(copy);
  EXPECT_NE(moved.serial(), aSerial);
  a = b;  // new content, same object
  EXPECT_EQ(a.serial(), aSerial);
}

TEST(PickFeature, HolesPartsAndDrawingOrder) {
  // 0: big square below everything; 1: square with a hole on top of it;
  // 2: two parts far apart, the second holding an island inside a hole.
  const LayerData d =
      makeLayer(QStringLiteral("Polygon"), {
                                               {square(0, 0, 10, 10)},
                                               {square(2, 2, 8, 8), square(4, 4, 6, 6, true)},
                                               {square(20, 0, 22, 2), square(30, 0, 40, 10),
                                                square(32, 2, 38, 8, true), square(34, 4, 36, 6)},
                                           });
  // Where features overlap, the one drawn last wins: (3, 3) lies in features 0 and 1 and gives 1.
  // In a hole the search goes on with the features below, so (5, 5) gives 0. The edges are half
  // open: x = 0 belongs to the square and x = 10 does not.
  const struct {
    double x, y;
    std::optional<int> hit;
    const char* why;
  } cases[] = {
      {3, 3, 1, "inside the top feature"},
      {5, 5, 0, "in the top feature's hole: falls through to the one below"},
      {1, 1, 0, "only the lower feature"},
      {21, 1, 2, "first part of the multi-part feature"},
      {31, 1, 2, "second outer ring of the multi-part feature"},
      {33, 3, std::nullopt, "in the second part's hole"},
      {35, 5, 2, "island inside that hole"},
      {25, 5, std::nullopt, "between the parts, inside the box"},
      {10, 5, std::nullopt, "on the box edge: rings decide (right edge is outside)"},
      {0, 5, 0, "on the box's left edge, inside by the crossing rule"},
      {50, 50, std::nullopt, "outside every box"},
  };
  for (const auto& c : cases) EXPECT_EQ(pickFeature(d, c.x, c.y), c.hit) << c.why;
}

TEST(PickFeature, WithoutHoleFlagsLaterRingsAreHoles) {
  LayerData d =
      makeLayer(QStringLiteral("MultiPolygon"), {{square(0, 0, 10, 10), square(4, 4, 6, 6)}});
  // Without the flags the first ring of a feature is the outer one and the rest are holes, so (5,
  // 5) hits nothing. With the flags as packed, the inner square would not be marked as a hole.
  d.ringHoles.clear();
  EXPECT_EQ(pickFeature(d, 1, 1), 0);
  EXPECT_EQ(pickFeature(d, 5, 5), std::nullopt);
}

TEST(PickFeature, OnlyPolygonLayers) {
  const LayerData line = makeLayer(QStringLiteral("Polyline"), {{square(0, 0, 10, 10)}});
  EXPECT_EQ(pickFeature(line, 5, 5), std::nullopt);
  // The box of this feature is all zeros, so the point (0, 0) lies in it. The answer has to come
  // from the rings, of which there are none.
  const LayerData featureWithoutRings = makeLayer(QStringLiteral("Polygon"), {{}});
  EXPECT_EQ(pickFeature(featureWithoutRings, 0, 0), std::nullopt);
}

}  // namespace
}  // namespace terrakit
