// The area-measurement CRS of a polygon layer: the picker flow, the reuse of the loading-time
// planar total and the measured totals.
#include "screen/layers/layer_measurement_crs.h"
#include "core/app_prefs.h"
#include "features/editing/editable_feature.h"
#include "features/layers/map_crs.h"
#include "features/layers/map_crs_picker.h"
#include "features/map/map_stats.h"
#include "features/map/parts/map_panels_part.h"
#include "support/layer_test_data.h"
#include "support/map_view_fixture.h"
#include "support/map_view_state_test_access.h"
#include "support/open_dialog.h"
#include "support/wait.h"

#include <QApplication>
#include <QPushButton>
#include <QTest>

using namespace terrakit;
using terrakit::test::boxRing;
using terrakit::test::LngLatFeature;
using terrakit::test::packLngLatLayer;
using terrakit::test::ShownMapViewFixture;

namespace {

constexpr int kCgcs3Cm114 = 4547;  // CGCS2000 3° Gauss-Krüger, central meridian 114°E

// Fixture around a shown map view: each test adds one layer to the view's state, drives the CRS
// functions on it, then waits for the returned future before checking the layer's data and the
// last toast.
class LayerMeasurementCrs : public ShownMapViewFixture {
protected:
  // The flush comes after the base teardown, so a preference write made while the view goes away
  // is covered too.
  void TearDown() override {
    ShownMapViewFixture::TearDown();
    AppPrefs::instance().flush();
  }
  // Spins the event loop rather than blocking, so work that needs this thread can go on. The
  // assertion returns only from this helper: after a timeout the calling test is marked failed but
  // still runs its remaining lines.
  template <typename T>
  void wait(const QFuture<T>& f) {
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.isFinished(); }, test::kHangGuardMs));
  }

  // `count` boxes of 0.01° near 114°E, 30°N, as read from a WGS 84 file; `loadedProjected`
  // makes the loading facts those of a file in CGCS2000 3° CM 114°E with a planar total.
  std::shared_ptr<MapLayer> addPolygons(int count, double geodesic, bool loadedProjected,
                                        const QString& type = QStringLiteral("Polygon")) {
    std::vector<LngLatFeature> features;
    for (int i = 0; i < count; ++i) {
      // Fifty boxes to a row with a 0.02° step, so neighbours stay 0.01° apart and never overlap.
      // Box 51 starts at 114.02°E, 30.02°N, and 600 boxes fill twelve rows.
      const double x = 114 + (i % 50) * 0.02, y = 30 + (i / 50) * 0.02;
      features.push_back({boxRing(x, y, x + 0.01, y + 0.01)});
    }
    auto data = std::make_shared<LayerData>(packLngLatLayer(features, type));
    // A total of 0 counts as not known, which makes a later change of CRS measure the layer.
    data->geodesicAreaM2 = geodesic;
    data->crsName = QStringLiteral("WGS 84");
    data->recommendedAreaMode = 0;
    // The original* fields hold the loading facts and are kept apart from the current CRS. A
    // projected file therefore still has WGS 84 as its current system.
    data->originalSourceEpsg = loadedProjected ? kCgcs3Cm114 : 4326;
    data->originalSourceIsProjected = loadedProjected;
    data->originalCrsName = loadedProjected ? QString() : QStringLiteral("WGS 84");
    // Deliberately unlike the true area (three boxes cover about 3.2e6 m²), so meeting this number
    // later proves that it was reused and not measured.
    data->originalPlanarAreaM2 = loadedProjected ? 1234567.0 : 0.0;
    data->originalRecommendedAreaMode = loadedProjected ? 1 : 0;
    auto layer = std::make_shared<MapLayer>(QStringLiteral("p"), QStringLiteral("地块"),
                                            QColor(Qt::green), data);
    // The layer has to be in the state's stack; the removal test relies on taking it out again.
    state().layers().insertOnTop(LRef::vector(layer));
    return layer;
  }

  CrsPickerDialog* waitForPicker() { return test::waitForChildDialog<CrsPickerDialog>(view.get()); }
};

}  // namespace

TEST_F(LayerMeasurementCrs, LineLayerGetsTheNoticeAndNoPicker) {
  // The rings are the same as for polygons; only the type string differs.
  auto layer = addPolygons(1, 1e6, false, QStringLiteral("LineString"));
  wait(showLayerMeasurementCrsDialog(state(), layer));
  EXPECT_EQ(state().panels().lastToast, QStringLiteral("当前图层不是面图层，无需设置面积坐标系"));
  EXPECT_EQ(state().panels().lastToastKind, UserMessageKind::info);
  EXPECT_TRUE(view->findChildren<CrsPickerDialog*>().isEmpty());
}

TEST_F(LayerMeasurementCrs, LoadedProjectedCrsReusesTheLoadingTotalWithoutMeasuring) {
  auto layer = addPolygons(3, 2.5e6, true);
  // Holding the old data keeps its address in use, so the pointer comparison below reliably shows
  // that a new object was put in place.
  const auto before = layer->data;
  const LayerCrsSpec target = crsSpecForEpsg(kCgcs3Cm114, 114);
  ASSERT_TRUE(target.projected);
  wait(applyLayerMeasurementCrs(state(), layer, target));
  EXPECT_EQ(MapViewStateTestAccess::measurementCrsMeasureCount(state()), 0);
  ASSERT_NE(layer->data, before);
  EXPECT_EQ(layer->data->epsg, kCgcs3Cm114);
  EXPECT_TRUE(layer->data->sourceIsProjected);
  EXPECT_EQ(layer->data->recommendedAreaMode, target.recommendedAreaMode);
  EXPECT_EQ(layer->data->crsName, target.label);
  EXPECT_DOUBLE_EQ(layer->data->planarAreaM2, 1234567.0);
  EXPECT_DOUBLE_EQ(layer->data->geodesicAreaM2, 2.5e6);
  // The geometry is shared, not changed; the loading facts carry over.
  EXPECT_EQ(layer->data->srcXY, before->srcXY);
  EXPECT_EQ(layer->data->originalSourceEpsg, kCgcs3Cm114);
  EXPECT_EQ(state().panels().lastToast, QStringLiteral("已更新面积坐标系：") + target.label);
  EXPECT_EQ(state().panels().lastToastKind, UserMessageKind::success);
}

TEST_F(LayerMeasurementCrs, GeographicChoicesLeaveNoPlanarTotal) {
  auto layer = addPolygons(2, 2e6, true);
  // The codes are applied in turn to one layer, so each pass starts from the result of the one
  // before. The loading planar total must not show up under a geographic system, while the known
  // geodesic total survives all four.
  for (int code : {4490, 4326, 4610, 4214}) {
    const LayerCrsSpec target = crsSpecForEpsg(code, 114);
    ASSERT_FALSE(target.projected) << code;
    wait(applyLayerMeasurementCrs(state(), layer, target));
    EXPECT_EQ(layer->data->epsg, code);
    EXPECT_EQ(layer->data->planarAreaM2, 0) << code;
    EXPECT_DOUBLE_EQ(layer->data->geodesicAreaM2, 2e6);
  }
  EXPECT_EQ(MapViewStateTestAccess::measurementCrsMeasureCount(state()), 0);
}

TEST_F(LayerMeasurementCrs, UnknownTotalsAreMeasuredAndTheAreaModeFollowsOnlyAFollowingPreference) {
  MapPreferences& prefs = MapPreferences::instance();
  prefs.setAreaModePreference(0);  // pinned to ellipsoidal
  // Read after pinning, so the later comparison is with the mode that the pin itself produced.
  const int pinnedMode = prefs.areaMode().value();
  auto layer = addPolygons(4, 0, false);
  const LayerCrsSpec target = crsSpecForEpsg(kCgcs3Cm114, 114);
  wait(applyLayerMeasurementCrs(state(), layer, target));
  // One measurement fills both the geodesic and the planar total.
  EXPECT_EQ(MapViewStateTestAccess::measurementCrsMeasureCount(state()), 1);
  // Four boxes of 0.01° at 30°N: about 4 × 1.11 km × 0.96 km.
  EXPECT_NEAR(layer->data->geodesicAreaM2, 4.27e6, 0.1e6);
  // The boxes lie within 0.07° of the central meridian, where the projection hardly distorts, so
  // the two totals agree to about 0.2 %.
  EXPECT_NEAR(layer->data->planarAreaM2, layer->data->geodesicAreaM2, 0.01e6);
  EXPECT_EQ(prefs.areaMode().value(), pinnedMode);
  // The preferences are a process-wide instance; without this, later tests would inherit the
  // pinned mode.
  prefs.setAreaModePreference(-1);
}

TEST_F(LayerMeasurementCrs, RemovingTheLayerDuringTheMeasurementChangesNothing) {
  // 600 boxes make slices of 256, 256 and 88.
  auto layer = addPolygons(600, 0, false);  // more than one slice of 256
  const auto before = layer->data;
  auto f = applyLayerMeasurementCrs(state(), layer, crsSpecForEpsg(kCgcs3Cm114, 114));
  // The removal has to fall inside the measurement; had the future finished already, the test
  // would prove nothing.
  ASSERT_FALSE(f.isFinished());
  // Drops only the state's reference. The local pointer keeps the layer alive, so its data can
  // still be checked.
  state().layers().clear();
  wait(f);
  EXPECT_EQ(layer->data, before);
  EXPECT_FALSE(state().panels().lastToast.startsWith(QStringLiteral("已更新面积坐标系：")));
}

TEST_F(LayerMeasurementCrs, PickerPinsTheLoadedThenTheCurrentSystem) {
  auto layer = addPolygons(2, 2e6, true);
  ASSERT_TRUE(originalMeasurementCrsSpec(state(), *layer));
  EXPECT_EQ(originalMeasurementCrsSpec(state(), *layer)->epsg, kCgcs3Cm114);
  EXPECT_EQ(currentMeasurementCrsSpec(state(), *layer).epsg, 4326);

  // The future stays open until the dialog is answered, so the picker must be found and clicked
  // before waiting on it.
  auto f = showLayerMeasurementCrsDialog(state(), layer);
  CrsPickerDialog* picker = waitForPicker();
  ASSERT_TRUE(picker);
  EXPECT_EQ(picker->windowTitle(), QStringLiteral("设置面积坐标系"));
  // Guards the two index accesses below.
  ASSERT_GE(picker->catalog().size(), 2);
  EXPECT_EQ(picker->catalog()[0].crs.epsg, kCgcs3Cm114);
  EXPECT_EQ(picker->catalog()[1].crs.epsg, 4326);
  EXPECT_TRUE(picker->rowTitle(picker->catalog()[0]).endsWith(QStringLiteral("（原始）")));
  // "应用" takes the current system: the data are measured in WGS 84 again.
  picker->applyButton()->click();
  wait(f);
  EXPECT_EQ(layer->data->epsg, 4326);
  EXPECT_EQ(layer->data->planarAreaM2, 0);
  EXPECT_TRUE(state().panels().lastToast.startsWith(QStringLiteral("已更新面积坐标系：")));
}

TEST_F(LayerMeasurementCrs, LayerWithoutLoadingFactsPinsOnlyItsCurrentSystem) {
  auto layer = addPolygons(1, 1e4, false);
  // Both the code and the name are cleared, leaving nothing to build an original system from. An
  // empty name alone is not enough: the projected fixture has none and still resolves by its code.
  layer->data->originalSourceEpsg = 0;
  layer->data->originalCrsName.clear();
  EXPECT_FALSE(originalMeasurementCrsSpec(state(), *layer));
  const auto before = layer->data;
  auto f = showLayerMeasurementCrsDialog(state(), layer);
  CrsPickerDialog* picker = waitForPicker();
  ASSERT_TRUE(picker);
  EXPECT_EQ(picker->catalog()[0].crs.epsg, 4326);
  EXPECT_FALSE(picker->rowTitle(picker->catalog()[0]).endsWith(QStringLiteral("（原始）")));
  // Cancelling also finishes the future, and the layer keeps the very same data object.
  picker->cancelButton()->click();
  wait(f);
  EXPECT_EQ(layer->data, before);
}
