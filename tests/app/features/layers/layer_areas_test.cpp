/*
 * Checks the areas of polygon layers, from a quick local approximation to figures per feature on
 * the ellipsoid or in a projected plane. The first tests cover the approximation and the rules by
 * which measured areas are stored in a layer's metadata. The next ones switch the measurement CRS,
 * where figures tied to the old CRS must go and the facts about the source must stay. The last
 * ones compare the engine's areas with independent values and check that a layer keeps its
 * measured areas until its data object is replaced.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "features/layers/layer_areas.h"
#include "features/layers/map_crs.h"
#include "features/layers/map_layer.h"
#include "support/area_oracle.h"
#include "support/layer_test_data.h"

namespace terrakit {
namespace {

using test::boxRing;
using test::LngLatFeature;
using test::LngLatRing;
using test::packLngLatLayer;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Longitudes are scaled by the cosine of the ring's mean latitude. The box around 60° therefore
// has half the full equatorial square, cos 60° = 0.5. A closed ring counts its first vertex twice,
// which moves the mean from 0.5° to 0.4° and the area from 1.23916e10 to 1.23917e10. Holes are
// subtracted, 0.5 × 0.5 leaving 0.75 of the square, and the result does not fall below zero.
TEST(LocalArea, RingsOnTheEquirectangularPlane) {
  struct Case {
    const char* name;
    std::vector<LngLatFeature> features;
    double expected;
    double tolerance;
  } cases[] = {
      {"1° at the equator", {{boxRing(0, 0, 1, 1)}}, 1.23916e10, 1e5},
      {"1° at 60°", {{boxRing(0, 59.5, 1, 60.5)}}, 6.19601e9, 1e5},
      // The closing vertex shifts the mean latitude.
      {"closed ring", {{{{{0, 0}, {1, 0}, {1, 1}, {0, 1}, {0, 0}}}}}, 1.23917e10, 1e5},
      {"hole subtracted",
       {{boxRing(0, 0, 1, 1), boxRing(0.25, 0.25, 0.75, 0.75, true)}},
       1.23916e10 * 0.75,
       2e6},
      {"hole larger than its ring", {{boxRing(0, 0, 1, 1), boxRing(-1, -1, 2, 2, true)}}, 0, 0},
      {"two-vertex ring", {{{{{0, 0}, {1, 1}}}}}, 0, 0},
  };
  for (const Case& c : cases) {
    // Passing nullopt measures the whole layer, and the source coordinates are handed over to
    // avoid the rounding of the float32 vertices.
    const LayerData d = packLngLatLayer(c.features);
    EXPECT_NEAR(layerPolygonAreaM2(d, std::nullopt, &d.srcXY), c.expected, c.tolerance) << c.name;
  }
}

TEST(LocalArea, FeatureSelectionAndCoordinateSource) {
  const LayerData d = packLngLatLayer({{boxRing(0, 0, 1, 1)}, {boxRing(0, 59.5, 1, 60.5)}});
  const double a = layerPolygonAreaM2(d, QList<int>{0}, &d.srcXY);
  const double b = layerPolygonAreaM2(d, QList<int>{1}, &d.srcXY);
  EXPECT_NEAR(a, 1.23916e10, 1e5);
  EXPECT_NEAR(b, 6.19601e9, 1e5);
  // The layer has two features, so -1, 2 and 7 are skipped and index 1 alone is measured.
  EXPECT_DOUBLE_EQ(layerPolygonAreaM2(d, QList<int>{-1, 1, 2, 7}, &d.srcXY), b);
  // Repeated indices are not merged: a feature named twice counts twice.
  EXPECT_DOUBLE_EQ(layerPolygonAreaM2(d, QList<int>{0, 0}, &d.srcXY), 2 * a);
  EXPECT_DOUBLE_EQ(layerPolygonAreaM2(d, std::nullopt, &d.srcXY), a + b);
  // An empty list selects nothing and gives 0, unlike nullopt, which selects everything.
  EXPECT_EQ(layerPolygonAreaM2(d, QList<int>{}, &d.srcXY), 0);

  // Without source coordinates, or with an array of the wrong length, the Mercator vertices
  // are used: the same area to float32 precision.
  const Float64Array wrong{1, 2, 3};
  const double fromMercator = layerPolygonAreaM2(d);
  EXPECT_NEAR(fromMercator, a + b, (a + b) * 1e-5);
  EXPECT_EQ(layerPolygonAreaM2(d, std::nullopt, &wrong), fromMercator);

  // The same ring measures nothing once the layer is declared a line layer.
  EXPECT_EQ(layerPolygonAreaM2(packLngLatLayer({{boxRing(0, 0, 1, 1)}}, "LineString")), 0);
}

TEST(AreaMetadata, ApproximateArea) {
  LayerData d = packLngLatLayer({{boxRing(0, 0, 1, 1)}});
  // A marker value: it must survive each rejected area below, which shows that a zero, negative,
  // NaN or infinite figure leaves the metadata alone.
  d.planarAreaM2 = 9;
  for (double bad : {0.0, -5.0, kNaN, std::numeric_limits<double>::infinity()}) {
    applyApproximateLayerAreaMetadata(d, bad);
    EXPECT_EQ(d.planarAreaM2, 9);
    EXPECT_FALSE(d.allowLocalPlanarFallback);
  }
  // A usable figure is stored as the geodesic area. The planar total is cleared along with it, and
  // the local fallback is allowed.
  applyApproximateLayerAreaMetadata(d, 100);
  EXPECT_EQ(d.geodesicAreaM2, 100);
  EXPECT_EQ(d.planarAreaM2, 0);
  EXPECT_TRUE(d.allowLocalPlanarFallback);

  LayerData line = packLngLatLayer({{boxRing(0, 0, 1, 1)}}, "LineString");
  applyApproximateLayerAreaMetadata(line, 100);
  EXPECT_EQ(line.geodesicAreaM2, 0);
}

TEST(AreaMetadata, ExactPerFeatureAreas) {
  LayerDataOptions projected;
  // The source has to be projected, because planar areas are ignored for a geographic one, as the
  // geographic layer further down shows. The fallback starts out allowed so that its being
  // switched off can be seen.
  projected.sourceIsProjected = true;
  projected.allowLocalPlanarFallback = true;
  const auto fresh = [&] {
    return packLngLatLayer({{boxRing(0, 0, 1, 1)},
                            {boxRing(2, 0, 3, 1)},
                            {boxRing(4, 0, 5, 1)},
                            {boxRing(6, 0, 7, 1)}},
                           "Polygon", projected);
  };

  LayerData d = fresh();
  // Only finite positive entries enter the total, so 5, 0, -1 and NaN add up to 5. The stored list
  // still has four entries, one for each feature.
  applySourcePlanarFeatureAreaMetadata(d, {5, 0, -1, kNaN});
  EXPECT_EQ(d.planarAreaM2, 5);
  EXPECT_EQ(d.featurePlanarAreaM2.size(), 4);
  EXPECT_FALSE(d.allowLocalPlanarFallback);

  // Either case leaves the layer as it was: a list that does not match the four features, or one
  // without a single usable value.
  struct Ignored {
    const char* name;
    Float64Array areas;
  } ignored[] = {{"wrong length", {5, 5}}, {"nothing positive", {0, -1, kNaN, 0}}};
  for (const Ignored& c : ignored) {
    LayerData e = fresh();
    applySourcePlanarFeatureAreaMetadata(e, c.areas);
    EXPECT_EQ(e.planarAreaM2, 0) << c.name;
    EXPECT_TRUE(e.featurePlanarAreaM2.isEmpty()) << c.name;
    EXPECT_TRUE(e.allowLocalPlanarFallback) << c.name;
  }

  LayerData geographic = packLngLatLayer({{boxRing(0, 0, 1, 1)}});
  applySourcePlanarFeatureAreaMetadata(geographic, {5});
  EXPECT_EQ(geographic.planarAreaM2, 0);

  LayerData e = fresh();
  // The first list is geodesic and the second planar. The NaN is skipped in the sum, 1 + 2 + 4 =
  // 7, and the planar total is 10 + 20 + 30 + 40 = 100.
  applyExactFeatureAreaMetadata(e, {1, 2, kNaN, 4}, {10, 20, 30, 40});
  EXPECT_EQ(e.geodesicAreaM2, 7);
  EXPECT_EQ(e.planarAreaM2, 100);
  LayerData f = fresh();
  f.geodesicAreaM2 = 3;
  // Two values for four features are rejected, so the earlier geodesic total of 3 stays.
  applyExactFeatureAreaMetadata(f, {1, 2}, {});
  EXPECT_EQ(f.geodesicAreaM2, 3);
  EXPECT_EQ(f.planarAreaM2, 0);
}

LayerData readFromEpsg4522() {
  LayerDataOptions o;
  o.sourceIsProjected = true;
  o.crsName = QStringLiteral("CGCS2000 / 3-degree Gauss-Kruger zone 34");
  // The planar total is the sum of the two feature areas, 400 + 600. The geodesic total differs by
  // 1 so that a mix-up of the two would be noticed.
  o.planarAreaM2 = 1000;
  o.geodesicAreaM2 = 1001;
  o.featurePlanarAreaM2 = {400, 600};
  o.srcFid = {7, 9};
  o.truncated = true;
  o.totalFeatureCount = 5;
  LayerData d = packLngLatLayer(
      {{boxRing(102, 30, 102.1, 30.1)}, {boxRing(102.2, 30, 102.3, 30.1)}}, "Polygon", o);
  // Both codes are 4522, so the layer starts out measured in the CRS of its source, and a later
  // switch back to 4522 can be recognised.
  d.epsg = 4522;
  d.originalSourceEpsg = 4522;
  d.lods.set({LayerLod{0.5, {1, 2}, {1, 0}, {0, 1, 1}}});
  d.fetchedAttrs.insert(3, AttrMap{{"a", "b"}});
  return d;
}

TEST(MeasurementCrs, SwitchingAwayAndBack) {
  const LayerData src = readFromEpsg4522();
  const LayerCrsSpec wgs84{4326, false, QStringLiteral("WGS 84"), 0};
  const LayerCrsSpec zone34{4522, true, QStringLiteral("CGCS2000 3° zone 34"), 1};
  const LayerCrsSpec zone35{4523, true, QStringLiteral("CGCS2000 3° zone 35"), 1};

  // The last two arguments are candidate areas, geodesic then planar. The 0 is unusable, so the
  // known 1001 stays, and the 555 is dropped because a geographic CRS has no planar area.
  const LayerData geographic = layerDataWithMeasurementCrs(src, wgs84, 0, 555);
  EXPECT_EQ(geographic.epsg, 4326);
  EXPECT_EQ(geographic.planarAreaM2, 0);
  EXPECT_EQ(geographic.geodesicAreaM2, 1001);
  EXPECT_FALSE(geographic.sourceIsProjected);
  EXPECT_EQ(geographic.crsName, "WGS 84");
  EXPECT_EQ(geographic.recommendedAreaMode, 0);
  // Per-feature planar areas belong to the CRS they were computed in.
  EXPECT_TRUE(geographic.featurePlanarAreaM2.isEmpty());
  // The source facts are kept.
  EXPECT_EQ(geographic.originalSourceEpsg, 4522);
  EXPECT_TRUE(geographic.originalSourceIsProjected);
  EXPECT_EQ(geographic.originalPlanarAreaM2, 1000);

  // No candidate is given, yet the total of 1000 returns: it was carried along as the original
  // planar area and applies again in the source CRS.
  const LayerData back = layerDataWithMeasurementCrs(geographic, zone34, 0, 0);
  EXPECT_EQ(back.epsg, 4522);
  EXPECT_EQ(back.planarAreaM2, 1000);
  EXPECT_TRUE(back.sourceIsProjected);
  EXPECT_EQ(back.recommendedAreaMode, 1);

  const LayerData other = layerDataWithMeasurementCrs(src, zone35, 2002, 1999);
  EXPECT_EQ(other.planarAreaM2, 1999);
  EXPECT_EQ(other.geodesicAreaM2, 2002);
  EXPECT_TRUE(other.featurePlanarAreaM2.isEmpty());
  // With unusable candidates the planar total becomes 0, since 1000 was measured in zone 34 and
  // would be wrong in zone 35. The geodesic 1001 does not depend on the projection and is kept.
  const LayerData noCandidate = layerDataWithMeasurementCrs(src, zone35, kNaN, -3);
  EXPECT_EQ(noCandidate.planarAreaM2, 0);
  EXPECT_EQ(noCandidate.geodesicAreaM2, 1001);

  // The code decides whether the CRS is the same, not the name, which differs here. The areas per
  // feature therefore remain valid.
  const LayerData same = layerDataWithMeasurementCrs(src, zone34, 0, 0);
  EXPECT_EQ(same.featurePlanarAreaM2, (Float64Array{400, 600}));
  EXPECT_EQ(same.planarAreaM2, 1000);
}

TEST(MeasurementCrs, CopySharesGeometryAndKeepsTheRest) {
  const LayerData src = readFromEpsg4522();
  const LayerData copy =
      layerDataWithMeasurementCrs(src, LayerCrsSpec{4326, false, "WGS 84", 0}, 0, 0);
  // Equal data pointers show that the arrays are shared through Qt's implicit sharing. A write to
  // either layer's array would detach it and leave the other unchanged.
  EXPECT_EQ(copy.xy.constData(), src.xy.constData());
  EXPECT_EQ(copy.srcXY.constData(), src.srcXY.constData());
  EXPECT_EQ(copy.ringCounts.constData(), src.ringCounts.constData());
  EXPECT_EQ(copy.featureBboxes.constData(), src.featureBboxes.constData());
  EXPECT_EQ(copy.srcFid, src.srcFid);
  EXPECT_EQ(copy.fieldNames, src.fieldNames);
  EXPECT_TRUE(copy.truncated);
  EXPECT_EQ(copy.totalFeatureCount, 5);
  EXPECT_EQ(copy.featureCount, 2);
  ASSERT_EQ(copy.lods.size(), 1);
  EXPECT_EQ(copy.lods.get()->first().tolerance, 0.5);
  // The layer has two features, so index 3 can only come from the fetched attributes, which have
  // to travel with the copy.
  ASSERT_NE(copy.attrsAt(3), nullptr);
  EXPECT_EQ(copy.attrsAt(3)->value("a"), "b");
  EXPECT_EQ(copy.originalCrsName, src.crsName);
}

TEST(AreaWorkers, LocalAreaAndEngineAreas) {
  const LayerData d = packLngLatLayer({{boxRing(0, 0, 1, 1)}, {boxRing(3, 0, 3.01, 0.01)}});

  // Ellipsoidal areas come from the engine, one per feature.
  const Float64Array geodesic = computeLayerFeatureGeodesicAreaM2Async(d).result();
  ASSERT_EQ(geodesic.size(), 2);
  // The ellipsoidal area is about 0.7 % below the 1.23916e10 of the local approximation, so a
  // tolerance of 10 m² tells the two apart.
  EXPECT_NEAR(geodesic[0], 1.2308778361e10, 1e1);
  // The second box has sides of 0.01°, hence one ten-thousandth of the area. The tolerance is
  // loose because the factor ignores the small change with latitude.
  EXPECT_NEAR(geodesic[1], 1.2308778361e10 * 1e-4, 1e3);
  // The layer total of a layer without one is their sum, not an approximation.
  EXPECT_NEAR(computeLayerPolygonAreaM2Async(d).result(), geodesic[0] + geodesic[1], 1e-3);

  // Planar areas only for a projected polygon layer with a code.
  EXPECT_TRUE(computeLayerFeaturePlanarAreaM2Async(d).result().isEmpty());
  LayerData utm = d;
  // UTM zone 31N has its central meridian at 3°E, where the small second box begins, so the scale
  // there is practically k0 = 0.9996.
  utm.epsg = 32631;
  utm.sourceIsProjected = true;
  const Float64Array planar = computeLayerFeaturePlanarAreaM2Async(utm).result();
  ASSERT_EQ(planar.size(), 2);
  // Transverse Mercator at the central meridian shrinks areas by k0² = 0.9992.
  EXPECT_NEAR(planar[1] / geodesic[1], 0.9992, 1e-3);
  LayerData line = utm;
  line.geometryType = QStringLiteral("LineString");
  EXPECT_TRUE(computeLayerFeaturePlanarAreaM2Async(line).result().isEmpty());
  EXPECT_TRUE(computeLayerFeatureGeodesicAreaM2Async(line).result().isEmpty());
}

// Twelve 150 × 120 m parcels (about 27 亩) in a grid east of 117°E at 30°N, the central
// meridian of EPSG:4527, the last with a hole.
LayerData parcelGrid(LayerDataOptions options = {}) {
  std::vector<LngLatFeature> features;
  // Metres are turned into degrees at 30°N: a degree of longitude is about 96,400 m there, so 150
  // m is roughly 0.00156°.
  const double dx = 150 / (111320.0 * std::cos(30 * M_PI / 180)), dy = 120 / 110900.0;
  for (int k = 0; k < 12; ++k) {
    // Four columns and three rows: k = 11 lands in column 3, and the integer division puts it in
    // row 2.
    const double x = 117.0005 + (k % 4) * dx, y = 30.0 + (k / 4) * dy;
    features.push_back({boxRing(x, y, x + dx, y + dy)});
  }
  const double hx = 117.0005 + 3 * dx, hy = 30.0 + 2 * dy;
  // The hole belongs to parcel 11 and takes a quarter of each side, so it removes one sixteenth:
  // about 1,125 of 18,000 m².
  features.back().push_back(
      boxRing(hx + dx / 4, hy + dy / 4, hx + dx / 2, hy + dy / 2, /*hole=*/true));
  return packLngLatLayer(features, QStringLiteral("Polygon"), std::move(options));
}

TEST(OneAreaFunction, AgreesWithProjOnEitherBasis) {
  LayerDataOptions o;
  o.sourceIsProjected = true;
  LayerData d = parcelGrid(o);
  d.epsg = 4527;
  const QList<int> all{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
  const Float64Array ellipsoidal = layerFeatureAreasM2(d, all, AreaBasis::ellipsoidal());
  const Float64Array planar = layerFeatureAreasM2(d, all, AreaBasis::planarIn(4527));
  ASSERT_EQ(ellipsoidal.size(), 12);
  ASSERT_EQ(planar.size(), 12);
  for (int k = 0; k < 12; ++k) {
    // The oracle measures one feature at a time, with the EPSG code for the planar figure and
    // without it for the ellipsoidal one.
    const double g = test::oracleFeaturesAreaM2(d, {k});
    const double p = test::oracleFeaturesAreaM2(d, {k}, 4527);
    // 亩 to far below 0.01 on both bases.
    EXPECT_NEAR(ellipsoidal[k], g, 1e-3) << k;
    EXPECT_NEAR(planar[k], p, 1e-3) << k;
  }
  // The whole layer in order (measured on the layer's own arrays) gives each feature's figure
  // measured on its own, on either basis.
  for (int k = 0; k < 12; ++k) {
    // Compared without a tolerance: a feature must give the identical double whether it is
    // measured alone or with the whole layer.
    EXPECT_EQ(layerFeatureAreasM2(d, {k}, AreaBasis::ellipsoidal()), (Float64Array{ellipsoidal[k]}))
        << k;
    EXPECT_EQ(layerFeatureAreasM2(d, {k}, AreaBasis::planarIn(4527)), (Float64Array{planar[k]}))
        << k;
  }
  // The hole counts, and indices out of range measure nothing.
  EXPECT_LT(ellipsoidal[11], ellipsoidal[10]);
  // Entries out of range keep their place with 0, so the result lines up with the requested
  // indices.
  EXPECT_EQ(layerFeatureAreasM2(d, {-1, 99, 2}, AreaBasis::ellipsoidal()),
            (Float64Array{0, 0, ellipsoidal[2]}));

  // The basis follows the measurement CRS: planar only in a projected one with a code.
  EXPECT_EQ(layerAreaBasis(d, true), AreaBasis::planarIn(4527));
  EXPECT_EQ(layerAreaBasis(d, false), AreaBasis::ellipsoidal());
  const LayerData geographic =
      layerDataWithMeasurementCrs(d, LayerCrsSpec{4490, false, "CGCS2000", 0}, 0, 0);
  EXPECT_EQ(layerAreaBasis(geographic, true), AreaBasis::ellipsoidal());
  // Changing the measurement CRS changes no figure of the ellipsoidal basis.
  EXPECT_EQ(layerFeatureAreasM2(geographic, all, AreaBasis::ellipsoidal()), ellipsoidal);
  // A basis that is not projected has no planar figure.
  const Float64Array none = layerFeatureAreasM2(d, {0}, AreaBasis::planarIn(4490));
  ASSERT_EQ(none.size(), 1);
  // NaN marks a figure that cannot be had, as distinct from the 0 of an index out of range. It
  // needs isnan because NaN does not compare equal to itself.
  EXPECT_TRUE(std::isnan(none[0]));
}

TEST(OneAreaFunction, LayersMeasureEachBasisOncePerDataObject) {
  MapLayer layer(QStringLiteral("g"), QStringLiteral("g"), Qt::red,
                 std::make_shared<LayerData>(parcelGrid()));
  // Held by reference, so the pointer comparison below proves that the second call returned the
  // stored array instead of measuring again.
  const Float64Array& first = layer.featureAreasM2(AreaBasis::ellipsoidal());
  ASSERT_EQ(first.size(), 12);
  EXPECT_EQ(layer.featureAreasM2(AreaBasis::ellipsoidal()).constData(), first.constData());
  // Index 1 is counted twice and 42 is ignored, as in the local area function.
  EXPECT_NEAR(layer.featuresAreaM2({0, 1, 1, 42}, AreaBasis::ellipsoidal()),
              first[0] + 2 * first[1], 1e-6);
  // Without a stored total the layer's area is the sum of its features'.
  EXPECT_NEAR(layer.polygonAreaM2(),
              test::oracleFeaturesAreaM2(*layer.data, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}),
              1e-2);
  // A new data object is measured anew.
  layer.data = std::make_shared<LayerData>(packLngLatLayer({{boxRing(117, 30, 117.001, 30.001)}}));
  ASSERT_EQ(layer.featureAreasM2(AreaBasis::ellipsoidal()).size(), 1);
}

}  // namespace
}  // namespace terrakit
