// One parcel, one area: a shapefile in EPSG:4527 loaded through the real loader, and the area of
// one of its parcels as the status bar's area chip, the edit overlay, the edit-mode status, a
// dissolve result, the field calculator's `area` and its 面积转亩 template show it, each checked
// against PROJ's geodesic or GDAL's planar figure on the basis it names.
#include <gtest/gtest.h>

#include <QTest>

#include <cmath>

#include "core/async/when_finished.h"
#include "core/mivo/mivo_native.h"
#include "features/attributes/field_expression.h"
#include "features/editing/edit_overlay_painter.h"
#include "features/editing/edit_session.h"
#include "features/geometry_ops/geom_ops.h"
#include "features/layers/map_crs.h"
#include "features/map/map_stats.h"
#include "features/map/parts/map_render_part.h"
#include "features/map_ops/agent_bridge_part.h"
#include "features/status/status_bar.h"
#include "features/status/status_chips.h"
#include "screen/editing/map_edit_overlay.h"
#include "screen/editing/map_edit_part.h"
#include "screen/layers/layer_measurement_crs.h"
#include "screen/open/map_opening.h"
#include "support/area_oracle.h"
#include "support/map_view_fixture.h"
#include "support/parcel_grid.h"
#include "support/test_env.h"
#include "support/wait.h"

namespace terrakit {
namespace {

constexpr double kM2PerMu = 666.6666666667;

// "344.25" for an area in m².
QString mu(double m2) { return QString::number(m2 / kM2PerMu, 'f', 2); }

template <typename T>
bool wait(const QFuture<T>& f) {
  return QTest::qWaitFor([&] { return f.isFinished(); }, test::kHangGuardMs);
}

class MapAreaFigures : public test::MapViewFixture {
protected:
  void SetUp() override {
    MapViewFixture::SetUp();
    MapPreferences::instance().setAreaModePreference(-1);
    const QString path = dir.file(QStringLiteral("parcels.shp"));
    std::string error;
    ASSERT_TRUE(test::writeParcelGrid(path, &error)) << error;
    reference = test::readReference(path, 0);
    ASSERT_EQ(reference.size(), 12u);
    const QFuture<bool> loaded = loadVectorLayer(state(), path);
    ASSERT_TRUE(wait(loaded));
    ASSERT_TRUE(loaded.result());
    layer = state().layers().first()->layer();
    ASSERT_TRUE(layer && layer->data);
    ASSERT_EQ(layer->data->featureCount, 12);
    for (int i = 0; i < 12; ++i) {
      const AttrMap* a = layer->data->attrsAt(i);
      if (a && a->value(QStringLiteral("XBH")) == QStringLiteral("XB-003")) xb003 = i;
    }
    ASSERT_GE(xb003, 0);
  }
  void TearDown() override {
    // The workbench's preferences are process-wide: leave them as a fresh start has them.
    MapPreferences::instance().setAreaModePreference(-1);
    MapPreferences::instance().applyRecommendedAreaMode(0);
    MapViewFixture::TearDown();
  }

  // PROJ's ellipsoidal and GDAL's planar (EPSG:4527, the file's own) area of feature `i`.
  double ellipsoidalOracle(int i) const {
    double total = 0;
    for (const auto& ring : reference[size_t(i)].rings) {
      std::vector<QPointF> pts;
      for (size_t k = 0; k + 1 < ring.size(); k += 2) pts.emplace_back(ring[k], ring[k + 1]);
      total += test::oracleGeodesicRingM2(pts);
    }
    return total;
  }
  double planarOracle(int i) const { return reference[size_t(i)].area; }

  void selectOnMap(int i) { state().selection().selectFeature(layer, i); }
  const MapStats& stats() {
    state().render()._pushStats();
    return bus.stats.value();
  }

  test::TempDir dir;
  std::vector<test::ReferenceFeature> reference;
  std::shared_ptr<MapLayer> layer;
  int xb003 = -1;
};

TEST_F(MapAreaFigures, OneParcelShowsOneAreaEverywhere) {
  const double planar = planarOracle(xb003);
  const double ellipsoidal = ellipsoidalOracle(xb003);
  ASSERT_EQ(mu(planar), QStringLiteral("344.25"));
  // Near the central meridian the two bases agree to the 亩's second decimal, so every figure
  // below must read 344.25 whichever basis it names.
  ASSERT_EQ(mu(ellipsoidal), QStringLiteral("344.25"));
  EXPECT_EQ(MapPreferences::instance().areaMode().value(), 1) << "the file recommends planar";

  // The status bar and its area chip.
  selectOnMap(xb003);
  const MapStats& s = stats();
  ASSERT_TRUE(s.vectorAreaM2 && s.planarAreaM2);
  EXPECT_NEAR(*s.vectorAreaM2, ellipsoidal, 1e-3);
  EXPECT_NEAR(*s.planarAreaM2, planar, 1e-3);
  EXPECT_FALSE(s.planarApproximate);
  StatusBarArgs args;
  args.stats = &bus.stats;
  StatusBar bar(args);
  EXPECT_EQ(bar.vectorAreaChip()->text(), QStringLiteral("已选 1 个 · 面积 344.25 亩"));

  // The field calculator's `area` and the 面积转亩 template, on the status bar's basis.
  AgentBridgePart& bridge = state().agentBridge();
  auto area = bridge.calculateField(layer->id, QStringLiteral("MJ"), QStringLiteral("area"),
                                    QStringLiteral("selected"));
  ASSERT_TRUE(wait(area));
  EXPECT_NEAR(layer->data->attrsAt(xb003)->value(QStringLiteral("MJ")).toDouble(), planar, 1e-3);
  auto toMu = bridge.calculateField(layer->id, QStringLiteral("MJ_MU"),
                                    QStringLiteral("round(area / 666.6666666667, 2)"),
                                    QStringLiteral("selected"));
  ASSERT_TRUE(wait(toMu));
  EXPECT_EQ(layer->data->attrsAt(xb003)->value(QStringLiteral("MJ_MU")), QStringLiteral("344.25"));
  // On the ellipsoidal basis the calculator writes the ellipsoidal figure.
  MapPreferences::instance().setAreaModePreference(0);
  auto onEllipsoid = bridge.calculateField(layer->id, QStringLiteral("MJ_E"),
                                           QStringLiteral("area"), QStringLiteral("selected"));
  ASSERT_TRUE(wait(onEllipsoid));
  EXPECT_NEAR(layer->data->attrsAt(xb003)->value(QStringLiteral("MJ_E")).toDouble(), ellipsoidal,
              1e-3);
  MapPreferences::instance().setAreaModePreference(-1);
  MapPreferences::instance().applyRecommendedAreaMode(1);

  // The calculator's `length`: the parcel's own measure, on the engine's array path as on the
  // GeoJSON path.
  const double perimeter = measureSingleAsync(AgentBridgePart::_featuresToGeoJson(*layer, {xb003}))
                               .result()
                               .value(QStringLiteral("length_m"));
  ASSERT_GT(perimeter, 0);
  for (const bool geoJson : {false, true}) {
    MivoNative::forceGeoJsonPathForTesting(geoJson);
    auto length = bridge.calculateField(layer->id, QStringLiteral("ZC"), QStringLiteral("length"),
                                        QStringLiteral("selected"));
    const bool finished = wait(length);
    MivoNative::forceGeoJsonPathForTesting(false);
    ASSERT_TRUE(finished);
    EXPECT_EQ(layer->data->attrsAt(xb003)->value(QStringLiteral("ZC")),
              _stringify(ExpressionValue(perimeter)))
        << (geoJson ? "GeoJSON path" : "array path");
  }

  // A dissolve of the parcel alone: a result layer measures its features exactly.
  auto dissolved = bridge.dissolveLayer(layer->id, std::nullopt, QStringLiteral("selected"));
  ASSERT_TRUE(wait(dissolved));
  ASSERT_TRUE(dissolved.result() && (*dissolved.result())["new_layer_id"].is_string());
  const std::shared_ptr<MapLayer> result = bridge._vectorById(
      QString::fromStdString((*dissolved.result())["new_layer_id"].get<std::string>()));
  ASSERT_TRUE(result);
  EXPECT_NEAR(result->polygonAreaM2(), ellipsoidal, 1e-3);
  EXPECT_EQ(mu(result->polygonAreaM2()), QStringLiteral("344.25"));

  // Edit mode: the status of the selected working feature and its overlay label. The result
  // layer went on top as the active one; the parcels are the layer looked at again.
  state().layers().selectOnly(layer->id);
  state().selection().clear();
  ASSERT_TRUE(wait(state().edit()._enterEdit(layer)));
  EditSession& session = *state().edit()._editSession;
  session.selected = {xb003};
  session.primary = xb003;
  const MapStats& editing = stats();
  ASSERT_TRUE(editing.vectorAreaM2 && editing.planarAreaM2);
  EXPECT_NEAR(*editing.vectorAreaM2, ellipsoidal, 1e-3);
  EXPECT_NEAR(*editing.planarAreaM2, planar, 1e-3);
  EXPECT_FALSE(editing.planarApproximate);
  std::optional<EditOverlayPainter> painter = MapEditOverlay::painterFor(state());
  ASSERT_TRUE(painter);
  const QList<EditMeasureLabel> labels =
      painter->measureLabelsOf(session.working[xb003], QSizeF(800, 600));
  ASSERT_FALSE(labels.isEmpty());
  EXPECT_EQ(labels.last().text, QStringLiteral("344.25亩"));
  EXPECT_NEAR(EditOverlayPainter::_polyAreaM2(session.working[xb003], AreaBasis::planarIn(4527)),
              planar, 1e-3);
}

TEST_F(MapAreaFigures, TheAreaCrsChangesTheBasisNeverTheFigure) {
  selectOnMap(xb003);
  const double ellipsoidal = *stats().vectorAreaM2;
  EXPECT_NEAR(ellipsoidal, ellipsoidalOracle(xb003), 1e-3);

  // CGCS2000 geographic: the figure shown is the ellipsoidal one, and it does not move.
  ASSERT_TRUE(wait(applyLayerMeasurementCrs(
      state(), layer, LayerCrsSpec{4490, false, QStringLiteral("EPSG:4490"), 0})));
  EXPECT_EQ(MapPreferences::instance().areaMode().value(), 0);
  const MapStats& geographic = stats();
  ASSERT_TRUE(geographic.vectorAreaM2);
  EXPECT_EQ(*geographic.vectorAreaM2, ellipsoidal);
  EXPECT_EQ(geographic.planarAreaM2, std::nullopt);
  StatusBarArgs args;
  args.stats = &bus.stats;
  StatusBar bar(args);
  EXPECT_EQ(bar.vectorAreaChip()->text(), QStringLiteral("已选 1 个 · 面积 344.25 亩"));

  // Another projected system (zone 38, EPSG:4526): the planar figure is measured in it.
  ASSERT_TRUE(wait(applyLayerMeasurementCrs(
      state(), layer, LayerCrsSpec{4526, true, QStringLiteral("EPSG:4526"), 1})));
  const MapStats& other = stats();
  ASSERT_TRUE(other.planarAreaM2);
  std::vector<QPointF> ring;
  const auto& r = reference[size_t(xb003)].rings[0];
  for (size_t k = 0; k + 1 < r.size(); k += 2) ring.emplace_back(r[k], r[k + 1]);
  EXPECT_NEAR(*other.planarAreaM2, test::oraclePlanarRingM2(ring, 4526), 1e-2);
  EXPECT_FALSE(other.planarApproximate);
  EXPECT_EQ(*other.vectorAreaM2, ellipsoidal);
}

// Edit mode: the status figure is that of the selection as it is now. A vertex dragged shows
// in the figure while it moves and after, and the next feature selected shows its own figure,
// even when the pointer passed over it first (the hover republishes the figures).
TEST_F(MapAreaFigures, EditModeFigureFollowsTheSelectionAndItsLiveShape) {
  state().camera().setViewSize(QSizeF(800, 600));
  ASSERT_TRUE(wait(state().edit()._enterEdit(layer)));
  MapEditPart& edit = state().edit();
  EditSession& s = *edit._editSession;
  int xb001 = -1, xb007 = -1;
  for (int i = 0; i < s.working.length(); ++i) {
    const QString name = s.working[i].attrs.value(QStringLiteral("XBH"));
    if (name == QStringLiteral("XB-001")) xb001 = i;
    if (name == QStringLiteral("XB-007")) xb007 = i;
  }
  ASSERT_GE(xb001, 0);
  ASSERT_GE(xb007, 0);
  const auto centre = [&](int i) {
    QPointF c;
    for (const EditPoint& p : s.working[i].rings[0]) c += p.toPointF();
    return c / double(s.working[i].rings[0].size());
  };
  state().camera().jumpTo({.focus = (centre(xb001) + centre(xb007)) / 2, .scale = 2e6});
  const AreaBasis planar = AreaBasis::planarIn(4527);
  const auto areaOf = [&](int i) { return editableFeatureAreaM2(s.working[i], planar); };
  // What the status bar was last handed; nothing here asks for a new figure.
  const auto shown = [&] {
    const MapStats& st = bus.stats.value();
    return st.planarAreaM2 ? *st.planarAreaM2 : -1.0;
  };

  edit._setEditMode(EditMode::select);
  ASSERT_TRUE(edit._onEditTap(centre(xb001)));
  const double before = areaOf(xb001);
  EXPECT_NEAR(shown(), before, 1e-6);

  // Drag XB-001's outer corner 30 px south-west.
  edit._setEditMode(EditMode::vertex);
  const QPointF corner = state().camera().mercatorToScreen(s.working[xb001].rings[0][0].toPointF());
  ASSERT_TRUE(edit._tryBeginEditDrag(corner));
  edit._updateEditDrag(corner + QPointF(-30, 30));
  EXPECT_GT(areaOf(xb001), before + 1000);
  EXPECT_NEAR(shown(), areaOf(xb001), 1e-6) << "the figure follows the drag";
  edit._endEditDrag();
  const double dragged = areaOf(xb001);
  EXPECT_NEAR(shown(), dragged, 1e-6) << "and keeps the dragged shape";

  // The pointer goes over XB-007 and taps it: its own figure, not XB-001's.
  edit._setEditMode(EditMode::select);
  state().render()._onHover(state().camera().mercatorToScreen(centre(xb007)));
  ASSERT_TRUE(edit._onEditTap(centre(xb007)));
  EXPECT_NEAR(shown(), areaOf(xb007), 1e-6);
  EXPECT_GT(std::abs(shown() - dragged), 1000);

  // Undo puts XB-001 back; selecting it shows its old figure again.
  edit._editUndo();
  ASSERT_TRUE(edit._onEditTap(centre(xb001)));
  EXPECT_NEAR(shown(), before, 1e-6);
}

}  // namespace
}  // namespace terrakit
