/*
 * Pins down how a map layer's derived values follow from its fields: line style, boundary flags,
 * visible count and polygon areas. Each layer comes from layerWith around its own shared data
 * object; a test then sets fields or swaps that object and reads the results. The area tests
 * depend on one piece of state, the cached figure and the key tying it to the data object it was
 * measured on. Planar area builds on this, since several of its cases fall back to the ellipsoidal
 * area.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "features/layers/map_layer.h"
#include "support/area_oracle.h"
#include "support/layer_test_data.h"

namespace terrakit {
namespace {

using test::boxRing;
using test::packLngLatLayer;

// Moves the data into a new shared object, so no two layers built here share data or a cached
// area. Without a metadata argument the layer gets a JSON null.
MapLayer layerWith(LayerData data, Json metadata = nullptr) {
  return MapLayer(QStringLiteral("1700000000000000"), QStringLiteral("parcels"),
                  QColor(10, 20, 30, 204), std::make_shared<LayerData>(std::move(data)),
                  std::move(metadata));
}

TEST(MapLayer, StartsWithTheDocumentedValues) {
  const MapLayer l = layerWith(LayerData{}, Json{{"k", 1}});
  EXPECT_EQ(l.id, "1700000000000000");
  EXPECT_EQ(l.name, "parcels");
  EXPECT_FALSE(l.sourcePath.has_value());
  EXPECT_EQ(l.layerIndex, 0);
  EXPECT_EQ(l.metadata, (Json{{"k", 1}}));
  EXPECT_EQ(l.color, QColor(10, 20, 30, 204));
  EXPECT_EQ(l.opacity, 1.0);
  EXPECT_FALSE(l.borderColor.has_value());
  EXPECT_EQ(l.lineWidth, 1.0);
  EXPECT_FALSE(l.lineDash.has_value());
  EXPECT_TRUE(l.visible);
  EXPECT_FALSE(l.filterMask || l.featureColors || l.classification || l.labelAnchors ||
               l.labelTexts);
  EXPECT_TRUE(l.filterSpec.is_null());
  EXPECT_FALSE(l.labelConfig);
  EXPECT_EQ(l.cachedLocalAreaM2, 0.0);
  // An expired key matches no data object, so the 0.0 above cannot be taken for a measured area of
  // zero.
  EXPECT_TRUE(l.areaCacheKey.expired());
}

TEST(MapLayer, CustomLineStyle) {
  struct Case {
    double width;
    std::optional<QList<double>> dash;
    bool custom;
  } cases[] = {
      {1.0, std::nullopt, false},       {1.005, std::nullopt, false}, {0.995, std::nullopt, false},
      {1.02, std::nullopt, true},       {0.5, std::nullopt, true},    {1.0, QList<double>{}, false},
      {1.0, QList<double>{4, 2}, true},
  };
  for (const Case& c : cases) {
    MapLayer l = layerWith(LayerData{});
    l.lineWidth = c.width;
    l.lineDash = c.dash;
    EXPECT_EQ(l.hasCustomLineStyle(), c.custom) << c.width;
  }
}

// JSON types matter as well as values: a number under "operation" must read as no match instead of
// throwing, and the outline flag needs the boolean true, not "true" or 1.
TEST(MapLayer, BoundaryMetadata) {
  struct Case {
    Json metadata;
    bool administrative;
    bool outlineOnly;
  } cases[] = {
      {nullptr, false, false},
      {Json::object(), false, false},
      {Json{{"boundary_render", "polygon_fill_v1"}}, true, false},
      {Json{{"boundary_render", "other"}}, false, false},
      {Json{{"operation", "region_boundary"}}, true, false},
      {Json{{"operation", "region_children_boundary"}}, true, false},
      {Json{{"operation", 5}}, false, false},
      {Json{{"operation", "buffer"}}, false, false},
      {Json{{"render_boundary_only", true}}, false, true},
      {Json{{"render_boundary_only", "true"}}, false, false},
      {Json{{"render_boundary_only", 1}}, false, false},
  };
  for (const Case& c : cases) {
    const MapLayer l = layerWith(LayerData{}, c.metadata);
    EXPECT_EQ(l.preserveBoundaryGeometry(), c.administrative) << c.metadata.dump();
    EXPECT_EQ(l.renderBoundaryOnly(), c.outlineOnly) << c.metadata.dump();
    // The free functions judge bare metadata without a layer and must agree with the methods on
    // every row.
    EXPECT_EQ(isAdministrativeBoundaryLayerMetadata(c.metadata), c.administrative);
    EXPECT_EQ(isBoundaryOnlyLayerMetadata(c.metadata), c.outlineOnly);
  }
}

TEST(MapLayer, VisibleFeatureCountFollowsTheMask) {
  MapLayer l = layerWith(packLngLatLayer({{boxRing(0, 0, 1, 1)},
                                          {boxRing(2, 0, 3, 1)},
                                          {boxRing(4, 0, 5, 1)},
                                          {boxRing(6, 0, 7, 1)}}));
  EXPECT_EQ(l.visibleFeatureCount(), 4);
  // Three mask entries for four features: the two true ones are counted, and the fourth feature,
  // which has no entry, is not. If a missing entry meant visible, the count would be 3.
  l.filterMask = QList<bool>{true, false, true};
  EXPECT_EQ(l.visibleFeatureCount(), 2);
}

TEST(MapLayer, ClearFilterAndClassifyKeepsLabels) {
  MapLayer l = layerWith(LayerData{});
  l.filterMask = QList<bool>{true};
  l.featureColors = QList<int>{0xff0000};
  l.classification = LayerClassification{QStringLiteral("type"), {{"a", "#ff0000"}}};
  l.filterSpec = Json{{"field", "type"}, {"op", "="}, {"value", "a"}};
  l.labelConfig = LabelConfig{true, QStringLiteral("{name}"), labelStyleById("standard")};
  l.clearFilterAndClassify();
  EXPECT_FALSE(l.filterMask || l.featureColors || l.classification);
  // The filter returns to JSON null, the value a new layer starts with, not to an empty object.
  EXPECT_TRUE(l.filterSpec.is_null());
  ASSERT_TRUE(l.labelConfig);
  EXPECT_EQ(l.labelConfig->template_, QStringLiteral("{name}"));
}

TEST(MapLayer, SourceCoordinatesTravelWithTheData) {
  MapLayer l = layerWith(packLngLatLayer({{boxRing(120.1, 30.2, 120.3, 30.4)}}));
  ASSERT_EQ(l.srcXY().size(), 8);
  EXPECT_EQ(l.srcXY()[0], 120.1);
  // A replaced data object brings its own coordinates; nothing stale is left behind.
  l.data = std::make_shared<LayerData>(packLngLatLayer({{boxRing(1.5, 2.5, 3.5, 4.5)}}));
  EXPECT_EQ(l.srcXY()[0], 1.5);
}

TEST(MapLayer, PolygonAreaIsCachedPerDataObject) {
  MapLayer l = layerWith(packLngLatLayer({{boxRing(0, 0, 1, 1)}}));
  // Without a total, the features' exact ellipsoidal areas add up (PROJ's figure).
  const double first = l.polygonAreaM2();
  // A one-degree box at the equator covers about 1.23e10 m², so a tolerance of 1 m² asks for
  // agreement to roughly one part in ten billion.
  EXPECT_NEAR(first, test::oracleFeaturesAreaM2(*l.data, {0}), 1);
  EXPECT_EQ(l.cachedLocalAreaM2, first);
  // A second call for the same object reads the cache.
  l.cachedLocalAreaM2 = 42;
  // No measurement of this box could give 42, so getting it back proves the cached figure was
  // used.
  EXPECT_EQ(l.polygonAreaM2(), 42);
  // A new data object is measured again, even at the same size.
  l.data = std::make_shared<LayerData>(packLngLatLayer({{boxRing(0, 0, 1, 1)}}));
  EXPECT_NEAR(l.polygonAreaM2(), first, 1e-3);
  // The engine's ellipsoidal total wins when there is one.
  l.data->geodesicAreaM2 = 7;
  // The total is set on an object whose area is already cached, so it must be consulted before the
  // cache; otherwise the measured area would come back.
  EXPECT_EQ(l.polygonAreaM2(), 7);
  MapLayer line = layerWith(packLngLatLayer({{boxRing(0, 0, 1, 1)}}, QStringLiteral("Polyline")));
  EXPECT_EQ(line.polygonAreaM2(), 0);
}

// For projected data a positive total wins, then the per-feature values, then the ellipsoidal area
// if the fallback is allowed. The per-feature list needs one entry for each of the three features;
// invalid entries are skipped, so {10, nan, 5} gives 15. Geographic data ignores the planar 500
// and yields the ellipsoidal area in mode 1 or with the fallback, else 0.
TEST(MapLayer, PlanarAreaRules) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* name;
    bool projected;
    double planar;
    Float64Array perFeature;
    bool fallback;
    int mode;
    double expected;  // -1: the layer's polygonAreaM2
  } cases[] = {
      {"projected total", true, 500, {}, false, 1, 500},
      {"per-feature sum", true, 0, {10, nan, 5}, false, 1, 15},
      {"per-feature of wrong length", true, 0, {10, 5}, false, 1, 0},
      {"per-feature all invalid", true, 0, {0, -1, nan}, false, 1, 0},
      {"projected local fallback", true, 0, {}, true, 1, -1},
      {"geographic planar mode", false, 500, {}, false, 1, -1},
      {"geographic fallback", false, 0, {}, true, 0, -1},
      {"geographic ellipsoidal", false, 500, {}, false, 0, 0},
  };
  for (const Case& c : cases) {
    LayerDataOptions o;
    o.sourceIsProjected = c.projected;
    o.planarAreaM2 = c.planar;
    o.featurePlanarAreaM2 = c.perFeature;
    o.allowLocalPlanarFallback = c.fallback;
    o.recommendedAreaMode = c.mode;
    // polygonAreaM2 returns this total, so the rows marked -1 expect 1234, which cannot be
    // confused with 500, 15 or 0.
    o.geodesicAreaM2 = 1234;
    const MapLayer l = layerWith(packLngLatLayer(
        {{boxRing(0, 0, 1, 1)}, {boxRing(2, 0, 3, 1)}, {boxRing(4, 0, 5, 1)}}, "Polygon", o));
    const double expected = c.expected < 0 ? l.polygonAreaM2() : c.expected;
    EXPECT_EQ(l.polygonPlanarAreaM2(), expected) << c.name;
  }
  const MapLayer points = layerWith(packLngLatLayer({{boxRing(0, 0, 1, 1)}}, "Point"));
  EXPECT_EQ(points.polygonPlanarAreaM2(), 0);
}

}  // namespace
}  // namespace terrakit
