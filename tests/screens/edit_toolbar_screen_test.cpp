// The edit toolbar in the title bar of the 1600×1000 window, with each tool active in turn:
// every button shows, none scrolls out of the tray. And the map in an edit session: what it
// draws and what the status bar under it says follow the session's features, through 应用.
#include "core/value_notifier.h"
#include "features/editing/edit_toolbar_layout.h"
#include "features/map/map_view_params.h"
#include "features/status/status_bar.h"
#include "features/workbench/map_canvas.h"
#include "features/workbench/map_view.h"
#include "main/title_bar.h"
#include "screen/editing/edit_toolbar.h"
#include "screens/screen_host.h"
#include "support/parcel_edit_scenario.h"

#include <QPointer>
#include <QScopeGuard>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

using namespace terrakit;

namespace {

class EditToolbarScreen : public test::ScreenTest {};

}  // namespace

TEST_F(EditToolbarScreen, EveryToolLeavesEveryButtonInView) {
  ValueNotifier<QPointer<QWidget>> published;
  TitleBarArgs args;
  args.titleToolbar = &published;
  auto* bar = new TitleBar(args, stage);
  bar->setGeometry(0, 0, test::kScreenSize.width(), 64);
  show();

  auto* toolbar = new EditToolbar;
  EditToolbarInputs in;
  in.layerId = QStringLiteral("parcels");
  in.layerName = QStringLiteral("林地小班");
  in.geometryType = QStringLiteral("Polygon");
  in.mode = EditMode::select;
  in.primary = 0;
  in.selectedCount = 2;
  in.undoCount = 3;
  in.clipboardEmpty = false;
  toolbar->apply(editToolbarDescriptors(in), editAssistMenuModel(in));
  published.setValue(toolbar);
  test::settleLayouts();

  const auto* scroll = bar->toolbarTray()->findChild<QScrollArea*>();
  ASSERT_NE(scroll, nullptr);
  for (EditMode mode :
       {EditMode::select, EditMode::createPolygon, EditMode::move, EditMode::vertex,
        EditMode::cutHole, EditMode::cutShrink, EditMode::cutClip, EditMode::cutLayerClip,
        EditMode::cutExpand, EditMode::cutSplitPoly, EditMode::fillHoles, EditMode::reshapeBoundary,
        EditMode::bufferAssist, EditMode::bufferDrawLine}) {
    in.mode = mode;
    in.sketchMode = mode != EditMode::select && mode != EditMode::move &&
                    mode != EditMode::vertex && mode != EditMode::fillHoles;
    in.sketchPointCount = in.sketchMode ? 2 : 0;
    toolbar->apply(editToolbarDescriptors(in), editAssistMenuModel(in));
    test::settleLayouts();
    SCOPED_TRACE(QStringLiteral("mode %1: %2")
                     .arg(int(mode))
                     .arg(toolbar->layoutKeys().join(u' '))
                     .toStdString());
    if (mode == EditMode::cutClip) test::saveScreenShot(QStringLiteral("edit-toolbar-cut"));
    EXPECT_EQ(scroll->horizontalScrollBar()->maximum(), 0) << "the tray scrolls";
    for (const QString& key : toolbar->layoutKeys()) {
      if (key.startsWith(u'|')) continue;
      EditToolBtn* b = toolbar->button(key);
      ASSERT_NE(b, nullptr) << key.toStdString();
      const QRect at(b->mapTo(scroll->viewport(), QPoint(0, 0)), b->size());
      EXPECT_TRUE(scroll->viewport()->rect().contains(at)) << key.toStdString() << " is cut";
    }
    expectFits(bar);
  }
}

TEST_F(EditToolbarScreen, TheMapShowsWhatTheEditSessionHolds) {
  MapViewBus bus;
  auto* layout = new QVBoxLayout(stage);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  auto* map = new MapView(bus.params());
  StatusBarArgs args;
  args.stats = &bus.stats;
  args.gpuOn = &bus.gpuOn;
  args.markerMode = &bus.markerMode;
  args.mapBgColor = &bus.mapBgColor;
  auto* bar = new StatusBar(args);
  layout->addWidget(map, 1);
  layout->addWidget(bar);
  // The map and the bar go before the notifiers they watch.
  const auto cleanup = qScopeGuard([&] {
    delete map;
    delete bar;
    MapPreferences::instance().setAreaModePreference(-1);
    MapPreferences::instance().applyRecommendedAreaMode(0);
  });
  show();

  test::ParcelEditView v;
  v.state = &map->state();
  v.stats = &bus.stats;
  v.bar = bar;
  v.grabMap = [map] {
    // What the X server shows, once the window has painted what it was asked to.
    map->window()->repaint();
    return test::grabFromScreen(map->canvas());
  };
  v.screenShot = [](const QString& name) { test::saveScreenShot(name); };
  test::ParcelEditScenario(v).run();
}
