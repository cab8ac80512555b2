// Status-bar figures: counts, CRS label and the ellipsoidal/planar areas of layers and
// selections.
#include "features/editing/status_metrics.h"
#include "features/editing/edit_commands.h"
#include "features/editing/edit_session.h"
#include "features/editing/editable_feature.h"
#include "features/layers/layer_areas.h"
#include "features/layers/map_layer.h"
#include "support/area_oracle.h"
#include "support/layer_test_data.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>

namespace terrakit {
namespace {

using test::boxRing;
using test::LngLatFeature;
using test::packLngLatLayer;

// A polygon layer of `n` small squares in a row, with the given area facts.
std::shared_ptr<MapLayer> squares(const QString& id, int n, LayerDataOptions options = {}) {
  // Squares are 0.01° wide and start 0.02° apart, so no two touch. The areas given in the options
  // are not derived from this geometry: a real square here covers about a million square metres,
  // which lets a test tell a stored total from a measured one.
  std::vector<LngLatFeature> features;
  for (int i = 0; i < n; ++i) {
    const double x = 110 + i * 0.02;
    features.push_back({boxRing(x, 30, x + 0.01, 30.01)});
  }
  auto data = std::make_shared<LayerData>(
      packLngLatLayer(features, QStringLiteral("Polygon"), std::move(options)));
  return std::make_shared<MapLayer>(id, id, QColor(Qt::red), data);
}

// Passing 0 for the planar area leaves the layer without a stored planar total, which the
// approximate case below relies on.
LayerDataOptions projected(double geodesic, double planar) {
  LayerDataOptions o;
  o.geodesicAreaM2 = geodesic;
  o.planarAreaM2 = planar;
  o.sourceIsProjected = true;
  o.recommendedAreaMode = 1;
  return o;
}

// The planar area and the projected flag keep their defaults, so such a layer brings no planar
// figure into a total.
LayerDataOptions geographic(double geodesic) {
  LayerDataOptions o;
  o.geodesicAreaM2 = geodesic;
  o.recommendedAreaMode = 0;
  return o;
}

TEST(StatusMetrics, CrsLabelMergesBlanksAndNamesMixedSystems) {
  const std::optional<QString> none;
  QList<StatusCrsLabelInput> in{{"a", QStringLiteral(" CGCS2000 / 3-degree GK CM 117E")},
                                {"b", QStringLiteral("CGCS2000 / 3-degree GK CM 117E  ")},
                                {"c", none},
                                {"d", QStringLiteral("  ")}};
  // An empty selection stands for all layers. "a" and "b" become equal once trimmed, while the
  // absent label "c" and the blank "d" are skipped instead of counting as further systems.
  EXPECT_EQ(statusCrsLabelForSelection(in, {}), QStringLiteral("CGCS2000 / 3-degree GK CM 117E"));
  in.append({"e", QStringLiteral("WGS 84")});
  EXPECT_EQ(statusCrsLabelForSelection(in, {}), QStringLiteral("多坐标系"));
  // Only the selected layers count.
  EXPECT_EQ(statusCrsLabelForSelection(in, {"e", "c"}), QStringLiteral("WGS 84"));
  // Layers without a usable label give no label at all, not an empty string and not the
  // mixed-systems text.
  EXPECT_EQ(statusCrsLabelForSelection(in, {"c", "d"}), std::nullopt);
  EXPECT_EQ(statusCrsLabelForSelection({}, {}), std::nullopt);

  // The publisher's label of a layer: its name, else its EPSG code, else none.
  LayerData data;
  // An EPSG code of 0 means that there is no code, so it must not turn into "EPSG:0".
  data.epsg = 0;
  EXPECT_EQ(statusCrsLabelOf(data), std::nullopt);
  data.epsg = 4490;
  EXPECT_EQ(statusCrsLabelOf(data), QStringLiteral("EPSG:4490"));
  // The code is still 4490 here, so this shows that the name wins when both are present.
  data.crsName = QStringLiteral("China Geodetic Coordinate System 2000");
  EXPECT_EQ(statusCrsLabelOf(data), data.crsName);
}

TEST(StatusMetrics, LayerCountsFollowTheLayerSelection) {
  const QList<StatusLayerMetricInput> in{{"v1", 10}, {"r1", 0}, {"tile", 0}, {"v2", 5}};
  // Layers without features still count as layers: 4 layers and 10 + 0 + 0 + 5 = 15 features.
  EXPECT_EQ(statusLayerMetricsForSelection(in, {}), (StatusLayerMetricResult{4, 15}));
  EXPECT_EQ(statusLayerMetricsForSelection(in, {"r1"}), (StatusLayerMetricResult{1, 0}));
  // An id that matches no layer is ignored, so "gone" raises neither the layer count nor the
  // feature count.
  EXPECT_EQ(statusLayerMetricsForSelection(in, {"v2", "gone"}), (StatusLayerMetricResult{1, 5}));

  // A raster selected alone gives no vector area.
  auto v1 = squares("v1", 2, geographic(500));
  const QList<StatusVectorAreaInput> areas{statusVectorAreaInputForLayer(nullptr, *v1, {})};
  // "r1" has no entry in the list. The selection is not empty, though, so the result must not fall
  // back to the total of all layers.
  EXPECT_EQ(statusVectorAreaForSelection(areas, {"r1"}), StatusVectorAreaResult{});
}

TEST(StatusMetrics, ProjectedPlanarTotalsAddUpAndAGeographicLayerDropsThem) {
  auto a = squares("a", 1, projected(101, 100));
  auto b = squares("b", 1, projected(51, 50));
  // The null session means that no edit is open, so the figures come from the stored totals: 101 +
  // 51 = 152 on the ellipsoid and 100 + 50 = 150 planar.
  QList<StatusVectorAreaInput> in{statusVectorAreaInputForLayer(nullptr, *a, {}),
                                  statusVectorAreaInputForLayer(nullptr, *b, {})};
  StatusVectorAreaResult r = statusVectorAreaForSelection(in, {});
  EXPECT_EQ(r.planarAreaM2, 150.0);
  EXPECT_FALSE(r.planarApproximate);
  EXPECT_EQ(r.vectorAreaM2, 152.0);
  EXPECT_EQ(r.selectedFeatureCount, 0);

  // One layer without a planar area removes the whole planar total, because 150 would cover only
  // part of what is counted. The ellipsoidal total still grows, 152 + 30 = 182.
  in.append(statusVectorAreaInputForLayer(nullptr, *squares("w", 1, geographic(30)), {}));
  r = statusVectorAreaForSelection(in, {});
  EXPECT_EQ(r.planarAreaM2, std::nullopt);
  EXPECT_FALSE(r.planarApproximate);
  EXPECT_EQ(r.vectorAreaM2, 182.0);

  // Line layers count for nothing.
  StatusVectorAreaInput line;
  // Only the id and the area are set. The remaining fields keep their defaults, so the 999 must
  // not reach the total.
  line.layerId = "l";
  line.areaM2 = 999;
  EXPECT_EQ(statusVectorAreaForSelection({line}, {}), StatusVectorAreaResult{});
}

TEST(StatusMetrics, SelectedFeaturesShowTheirOwnAreas) {
  // Two of ten features of a projected layer with per-feature planar areas: their exact sum.
  LayerDataOptions o = projected(1000, 900);
  // The areas run from 80 to 89, so features 3 and 7 give 83 + 87 = 170. All ten add up to 845,
  // deliberately different from the layer's planar total of 900, so the checks can tell which of
  // the two was used.
  for (int i = 0; i < 10; ++i) o.featurePlanarAreaM2 << 80.0 + i;
  auto layer = squares("p", 10, o);
  StatusVectorAreaInput in = statusVectorAreaInputForLayer(nullptr, *layer, {3, 7, 42, -1});
  EXPECT_EQ(in.selectedCount, 2);  // indices out of range are ignored
  // The selection's ellipsoidal figure is its exact area, as PROJ's geodesic routines give it.
  const double local = test::oracleFeaturesAreaM2(*layer->data, {3, 7});
  ASSERT_GT(local, 0);
  EXPECT_NEAR(*in.selectedAreaM2, local, 1e-6 * local);
  EXPECT_DOUBLE_EQ(*in.selectedPlanarM2, 83.0 + 87.0);
  StatusVectorAreaResult r = statusVectorAreaForSelection({in}, {});
  EXPECT_EQ(r.selectedFeatureCount, 2);
  EXPECT_DOUBLE_EQ(*r.planarAreaM2, 170.0);
  EXPECT_FALSE(r.planarApproximate);

  // Without per-feature areas: the selected area scaled by planar/ellipsoidal of the layer, and
  // marked approximate when the layer's planar figure is.
  LayerDataOptions approx = projected(1000, 0);
  // With a planar total of 0 and this flag set, the layer works out a planar figure of its own,
  // and results based on it are marked approximate.
  approx.allowLocalPlanarFallback = true;
  auto scaled = squares("s", 10, approx);
  in = statusVectorAreaInputForLayer(nullptr, *scaled, {3, 7});
  const double layerPlanar = scaled->polygonPlanarAreaM2();
  ASSERT_GT(layerPlanar, 0);
  // The ratio uses the stored ellipsoidal total of 1000 as its divisor, not the measured area of
  // the ten squares. The layer's planar figure is therefore read back from the layer rather than
  // written as a constant.
  EXPECT_NEAR(*in.selectedPlanarM2, local * layerPlanar / 1000, 1e-6 * local);
  r = statusVectorAreaForSelection({in}, {});
  EXPECT_TRUE(r.planarApproximate);

  // Every feature selected: the layer's own totals, not the recomputed local area.
  const QList<int> all{0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
  in = statusVectorAreaInputForLayer(nullptr, *scaled, all);
  // Exact equality is intended: with ten of ten selected the stored 1000 is passed through,
  // although the squares measure far more.
  EXPECT_EQ(in.selectedAreaM2, 1000.0);
  EXPECT_EQ(in.selectedPlanarM2, layerPlanar);
  // With per-feature planar areas the planar figure stays their exact sum.
  in = statusVectorAreaInputForLayer(nullptr, *layer, all);
  EXPECT_EQ(in.selectedAreaM2, 1000.0);
  EXPECT_DOUBLE_EQ(*in.selectedPlanarM2, 845.0);
}

TEST(StatusMetrics, SelectionsWithoutPlanarLeaveThePlanarFigureOut) {
  auto geo = squares("g", 4, geographic(400));
  auto proj = squares("p", 4, projected(400, 390));
  // Each layer contributes one selected feature, so the count is 2 and the ellipsoidal areas add
  // up. The projected selection alone could supply a planar area, but a sum lacking the other
  // layer's part would mislead.
  const QList<StatusVectorAreaInput> in{statusVectorAreaInputForLayer(nullptr, *geo, {0}),
                                        statusVectorAreaInputForLayer(nullptr, *proj, {1})};
  const StatusVectorAreaResult r = statusVectorAreaForSelection(in, {});
  EXPECT_EQ(r.selectedFeatureCount, 2);
  EXPECT_TRUE(r.vectorAreaM2.has_value());
  EXPECT_EQ(r.planarAreaM2, std::nullopt);  // the geographic selection has no planar figure
  EXPECT_FALSE(r.planarApproximate);
}

TEST(StatusMetrics, SelectedAreaRules) {
  // "local" is the measured area of the selected features and "layer" the stored total of the
  // whole layer; an empty "want" means that no figure is shown.
  struct Case {
    int features, selected;
    std::optional<double> local;
    double layer;
    std::optional<double> want;
  };
  // Nothing selected gives no figure. A selection as large as the layer or larger (12 of 10) takes
  // the layer total of 100, unless that is 0, when the measured 5 is used. A partial selection
  // takes the measured area, and a measured 0 counts as no area.
  const Case geodesic[] = {{10, 0, 5.0, 100, std::nullopt},
                           {10, 10, 5.0, 100, 100.0},
                           {10, 12, 5.0, 100, 100.0},
                           {10, 10, 5.0, 0, 5.0},
                           {10, 2, 5.0, 100, 5.0},
                           {10, 2, 0.0, 100, std::nullopt},
                           {10, 2, std::nullopt, 100, std::nullopt}};
  for (const Case& c : geodesic) {
    EXPECT_EQ(statusSelectedGeodesicAreaM2(c.features, c.selected, c.local, c.layer), c.want)
        << c.features << " " << c.selected;
  }
  struct PlanarCase {
    int features, selected;
    std::optional<double> area;
    double layer, planar;
    std::optional<double> want;
  };
  // A partial selection is scaled by planar over ellipsoidal, 20 * 90 / 100 = 18, and a full one
  // takes the layer's 90. Without an ellipsoidal total there is no ratio, so 20 passes unchanged;
  // without a planar total or a selected area there is no figure.
  const PlanarCase planar[] = {{10, 2, 20.0, 100, 90, 18.0},
                               {10, 10, 20.0, 100, 90, 90.0},
                               {10, 2, 20.0, 0, 90, 20.0},
                               {10, 2, 20.0, 100, 0, std::nullopt},
                               {10, 2, std::nullopt, 100, 90, std::nullopt}};
  for (const PlanarCase& c : planar) {
    EXPECT_EQ(statusSelectedPlanarAreaM2(c.features, c.selected, c.area, c.layer, c.planar), c.want)
        << c.features << " " << c.selected;
  }
}

TEST(StatusMetrics, EditSessionCountsOnlyFeaturesOfItsKind) {
  // The slot without a type is accepted for every layer kind tried below. Single and multi
  // geometries belong to one kind, so a MultiPolygon layer takes slots 0, 1 and 3, while a
  // GeometryCollection layer takes all five.
  const QList<std::optional<QString>> slotTypes{
      std::nullopt, QStringLiteral("Polygon"), QStringLiteral("Point"),
      QStringLiteral("MultiPolygon"), QStringLiteral("LineString")};
  EXPECT_EQ(statusEditableFeatureIndices(QStringLiteral("MultiPolygon"), slotTypes),
            (QList<int>{0, 1, 3}));
  EXPECT_EQ(statusEditableFeatureIndices(QStringLiteral("LineString"), slotTypes),
            (QList<int>{0, 4}));
  EXPECT_EQ(statusEditableFeatureIndices(QStringLiteral("GeometryCollection"), slotTypes),
            (QList<int>{0, 1, 2, 3, 4}));

  // A polygon layer of three; the session drew a point into it.
  auto layer = squares("e", 3, geographic(300));
  EditSession session(layer);
  session.beginAsync();
  EditableFeature point;
  point.geometryType = QStringLiteral("Point");
  point.rings = {{EditPoint::fromLngLat(110, 30)}};
  point.holes = {false};
  // The layer fills slots 0 to 2, so the point lands in slot 3, the index used in the selection
  // below.
  session.working.add(point);
  EXPECT_EQ(statusEditableFeatureIndices(session), (QList<int>{0, 1, 2}));
  EXPECT_EQ(statusLayerFeatureCount(*layer, &session), 3);
  // The session edits a different layer, so its working list must not affect this one, which keeps
  // its own 5 features.
  EXPECT_EQ(statusLayerFeatureCount(*squares("other", 5), &session), 5);

  const StatusVectorAreaInput in = statusVectorAreaInputForLayer(&session, *layer, {1, 3});
  EXPECT_EQ(in.selectedCount, 1);  // the point is not counted
  // The drawn point has no area, so the open session leaves the total at the stored 300.
  EXPECT_EQ(in.areaM2, 300.0);
  EXPECT_EQ(in.planarM2, 0.0);  // geographic data recommending the ellipsoid has no planar area
  EXPECT_FALSE(in.planarIsApproximate);
  ASSERT_TRUE(in.selectedAreaM2.has_value());
  EXPECT_NEAR(*in.selectedAreaM2, test::oracleFeaturesAreaM2(*layer->data, {1}),
              1e-6 * *in.selectedAreaM2);
}

// ---- The edited layer's totals -----------------------------------------------------------

struct LngLatBox {
  // Opposite corners in degrees, longitude as x and latitude as y, with x0 < x1 and y0 < y1 for
  // the boxes used here.
  double x0, y0, x1, y1;
};

// Corners run counter-clockwise from the south-west one, and the first is not repeated at the end.
// The edited features and the oracle both take this open form.
std::vector<QPointF> boxPoints(const LngLatBox& b) {
  return {{b.x0, b.y0}, {b.x1, b.y0}, {b.x1, b.y1}, {b.x0, b.y1}};
}

EditableFeature boxFeature(const LngLatBox& b) {
  EditableFeature f;
  f.geometryType = QStringLiteral("Polygon");
  EditRing ring;
  for (const QPointF& p : boxPoints(b)) ring << EditPoint::fromLngLat(p.x(), p.y());
  f.rings = {ring};
  f.holes = {false};
  return f;
}

constexpr int kPlanarEpsg = 4547;  // CGCS2000 / 3-degree Gauss-Krüger CM 111E

// An epsg of 0 measures on the ellipsoid, a positive one in that projected system. Boxes are
// measured one by one and summed, so overlaps would count twice, as they do in a per-feature layer
// total.
double oracleBoxes(const std::vector<LngLatBox>& boxes, int epsg = 0) {
  double total = 0;
  for (const LngLatBox& b : boxes) {
    total += epsg > 0 ? test::oraclePlanarRingM2(boxPoints(b), epsg)
                      : test::oracleGeodesicRingM2(boxPoints(b));
  }
  return total;
}

// While a session is open the layer's area follows the working list: deleted features are
// gone, reshaped and dragged ones count as they are now, drawn ones are added, undone steps
// leave nothing behind. Only what changed is measured (and unpacked), on both bases, with and
// without stored per-feature planar areas; the feature count follows too.
TEST(StatusMetrics, EditedLayerTotalsFollowTheWorkingList) {
  // Twelve squares of non-round sizes near 110.9°E, 30.03°N.
  std::vector<LngLatBox> boxes;
  // Four columns by three rows: box 6 sits in column 2, row 1, at x = 110.9363, y = 30.0368, and
  // is 0.0099 wide. Each box is 0.0003 wider than the one before, so removing or replacing the
  // wrong feature shifts the total well beyond the tolerance.
  for (int i = 0; i < 12; ++i) {
    const double x = 110.9137 + (i % 4) * 0.0113, y = 30.0271 + (i / 4) * 0.0097;
    boxes.push_back({x, y, x + 0.0081 + 0.0003 * i, y + 0.0072});
  }
  // The changed boxes differ from their sources in size, not just position, so a stale area cannot
  // pass. The drawn one lies west of the grid.
  const LngLatBox grown{boxes[2].x0, boxes[2].y0, boxes[2].x1 + 0.0021, boxes[2].y1 + 0.0013};
  const LngLatBox dragged{boxes[7].x0 + 0.0004, boxes[7].y0, boxes[7].x1, boxes[7].y1 - 0.0011};
  const LngLatBox drawn{110.85, 30.01, 110.8537, 30.0139};
  const auto without = [&](std::initializer_list<int> gone) {
    std::vector<LngLatBox> out;
    for (int i = 0; i < 12; ++i)
      if (std::find(gone.begin(), gone.end(), i) == gone.end()) out.push_back(boxes[size_t(i)]);
    return out;
  };
  const auto replaced = [&](int i, const LngLatBox& b) {
    std::vector<LngLatBox> out = boxes;
    out[size_t(i)] = b;
    return out;
  };
  const auto deleteFeatures = [](EditSession& s, QList<int> indices) {
    QMap<int, QList<EditableFeature>> gone;
    // An empty replacement list removes the feature at that index. Putting all indices into one
    // command makes the deletion a single step, so one undo brings everything back.
    for (int i : indices) gone.insert(i, {});
    s.apply(std::make_unique<ReplaceFeaturesCmd>(gone, QStringLiteral("删除要素")));
  };

  struct Case {
    const char* name;
    // The edit runs on a session that has already begun, and "after" lists the boxes that should
    // remain once it is done.
    std::function<void(EditSession&)> edit;
    std::vector<LngLatBox> after;
  };
  const Case cases[] = {
      {"unchanged", [](EditSession&) {}, boxes},
      {"one deleted", [&](EditSession& s) { deleteFeatures(s, {5}); }, without({5})},
      {"two deleted",
       [&](EditSession& s) {
         deleteFeatures(s, {0, 11});
       },
       without({0, 11})},
      {"reshaped",
       [&](EditSession& s) {
         // The command receives the feature both before and after the edit. The clone keeps the
         // earlier state apart from the working entry.
         s.apply(std::make_unique<GeometryEditCmd>(2, s.working[2].clone(), boxFeature(grown),
                                                   QStringLiteral("编辑顶点")));
       },
       replaced(2, grown)},
      {"being dragged",
       [&](EditSession& s) {
         // As a drag does it: the source is covered and the working feature moves in place.
         s.coverWorkingFeaturesTransient({7});
         // The feature changes in place without a command, so the totals must be read from the
         // working list and cannot depend on applied commands alone.
         s.working[7].rings = boxFeature(dragged).rings;
       },
       replaced(7, dragged)},
      {"drawn",
       [&](EditSession& s) { s.apply(std::make_unique<AddFeatureCmd>(boxFeature(drawn))); },
       [&] {
         std::vector<LngLatBox> out = boxes;
         out.push_back(drawn);
         return out;
       }()},
      {"deleted, then undone",
       [&](EditSession& s) {
         deleteFeatures(s, {5});
         s.undo();
       },
       boxes},
  };

  for (const bool perFeaturePlanar : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (perFeaturePlanar ? ", stored planar areas" : ""));
      std::vector<LngLatFeature> features;
      for (const LngLatBox& b : boxes) features.push_back({test::boxRing(b.x0, b.y0, b.x1, b.y1)});
      // Here the stored totals do match the geometry, on both bases. They have to, because the
      // expected totals after an edit are measured independently from the remaining boxes.
      LayerDataOptions o = projected(oracleBoxes(boxes), oracleBoxes(boxes, kPlanarEpsg));
      if (perFeaturePlanar) {
        for (const LngLatBox& b : boxes) o.featurePlanarAreaM2 << oracleBoxes({b}, kPlanarEpsg);
      }
      auto data = std::make_shared<LayerData>(
          packLngLatLayer(features, QStringLiteral("Polygon"), std::move(o)));
      // Changed and drawn features need their planar area measured in the layer's own system, so
      // this must be the code the oracle uses.
      data->epsg = kPlanarEpsg;
      const auto layer = std::make_shared<MapLayer>("e", "e", QColor(Qt::red), data);
      EditSession session(layer);
      session.beginAsync();
      c.edit(session);

      const StatusEditWorkingTotals t = statusEditWorkingTotals(*layer, session);
      const double area = oracleBoxes(c.after), planar = oracleBoxes(c.after, kPlanarEpsg);
      EXPECT_NEAR(t.areaM2, area, 1e-6 * area);
      EXPECT_NEAR(t.planarM2, planar, 1e-6 * planar);
      // The largest case touches two of the twelve features. A higher number would mean that
      // unchanged features were unpacked just to be measured.
      EXPECT_LE(session.working.materializedEntries().size(), 2) << "only changes are read";
      const StatusVectorAreaInput in = statusVectorAreaInputForLayer(&session, *layer, {});
      // Exact equality: the status input must hand on these same totals, not compute them another
      // way.
      EXPECT_EQ(in.areaM2, t.areaM2);
      EXPECT_EQ(in.planarM2, t.planarM2);
      // The count follows the edit: 12 when unchanged, reshaped, dragged or undone, 11 and 10
      // after the deletions, and 13 after drawing.
      EXPECT_EQ(statusLayerFeatureCount(*layer, &session), int(c.after.size()));
    }
  }
}

}  // namespace
}  // namespace terrakit
