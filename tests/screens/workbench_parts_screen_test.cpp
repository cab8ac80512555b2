// Parts of the workbench as drawn on the display at 1600×1000: the status bar beside the open
// chat panel and the dissolve dialog, each holding its whole text.
#include "features/geometry_ops/dissolve_layer_dialog.h"
#include "features/status/status_bar.h"
#include "features/status/status_chips.h"
#include "screens/screen_host.h"
#include "support/open_dialog.h"

#include <QLabel>

using namespace terrakit;

namespace {

class WorkbenchPartsScreen : public test::ScreenTest {};

MapStats busyStats(bool withArea) {
  MapStats s;
  s.cursorLng = 117.123456;
  s.cursorLat = 31.654321;
  s.fps = 60;
  s.layerCount = 12;
  s.totalFeatures = 12345;
  s.scaleDenominator = 25000;
  if (withArea) {
    s.vectorAreaM2 = 1234567.8;
    s.planarAreaM2 = 1234000.0;
    s.selectedFeatureCount = 3;
  }
  s.crsLabel = QStringLiteral("CGCS2000 / 3-degree Gauss-Kruger CM 117E");
  return s;
}

}  // namespace

// The bar runs the width of the 1600×1000 window under the map and the open chat panel; all
// of it shows, nothing scrolls out at its right end (the coordinate system's name alone may
// give way).
TEST_F(WorkbenchPartsScreen, StatusBarShowsItsRightEnd) {
  for (const bool withArea : {false, true}) {
    SCOPED_TRACE(withArea ? "an area shown" : "the hint shown");
    ValueNotifier<MapStats> stats(busyStats(withArea));
    ValueNotifier<bool> gpuOn(false);
    ValueNotifier<bool> marker(false);
    ValueNotifier<QColor> background(QColor(Qt::white));
    StatusBarArgs args;
    args.stats = &stats;
    args.gpuOn = &gpuOn;
    args.markerMode = &marker;
    args.mapBgColor = &background;
    auto* bar = new StatusBar(args, stage);
    bar->setGeometry(0, test::kScreenSize.height() - 40, test::kScreenSize.width(), 40);
    bar->setFixedHeight(bar->sizeHint().height());
    show();
    test::saveScreenShot(withArea ? QStringLiteral("status-bar-area")
                                  : QStringLiteral("status-bar-hint"));
    test::ScreenFitOptions options;
    options.elides.insert(bar->crsText());
    expectFits(bar, options);
    delete bar;
  }
}

TEST_F(WorkbenchPartsScreen, DissolveDialogShowsItsWholeNote) {
  show();
  (void)showDissolveLayerDialog(stage, QStringLiteral("林地小班"),
                                {QStringLiteral("地类"), QStringLiteral("小班号"),
                                 QStringLiteral("优势树种"), QStringLiteral("面积")},
                                true, true);
  auto* dialog = test::waitForOpenDialog<DissolveLayerDialog>();
  ASSERT_NE(dialog, nullptr);
  test::settleLayouts();
  test::saveScreenShot(QStringLiteral("dissolve-dialog"));
  expectFits(dialog);
}
