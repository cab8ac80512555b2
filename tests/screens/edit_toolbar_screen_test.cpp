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
#include "screen/editing/geometry_tools_panel.h"
#include "screen/editing/map_edit_part.h"
#include "screens/screen_host.h"
#include "support/layer_test_data.h"
#include "support/parcel_edit_scenario.h"
#include "support/wait.h"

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

// The hint line over the map of a polygon session names the tool and says what to do, in
// full: in a 1600×815 window and in a narrow one, for each tool with a hint of its own. A hint
// longer than the line may be wide goes on to a second line.
TEST_F(EditToolbarScreen, TheHintLineShowsItsWholeText) {
  MapViewBus bus;
  auto* layout = new QVBoxLayout(stage);
  layout->setContentsMargins(0, 0, 0, 0);
  auto* map = new MapView(bus.params());
  layout->addWidget(map, 1);
  const auto cleanup = qScopeGuard([&] { delete map; });
  ASSERT_TRUE(test::showOnScreen(window.get(), QSize(1600, 815)));

  const std::vector<test::LngLatFeature> parcels = {{test::boxRing(117, 30, 117.01, 30.01)},
                                                    {test::boxRing(117.02, 30, 117.03, 30.01)}};
  auto layer = std::make_shared<MapLayer>(
      QStringLiteral("parcels"), QStringLiteral("林地小班"), QColor(Qt::darkGreen),
      std::make_shared<LayerData>(test::packLngLatLayer(parcels)));
  MapViewState& state = map->state();
  state.setState([&] { state.layers().insertOnTop(LRef::vector(layer)); });
  test::settle(state.edit()._enterEdit(layer));
  ASSERT_TRUE(state.edit().hasSession());
  auto* message = map->canvas()->findChild<GeometryEditMessage*>();
  ASSERT_NE(message, nullptr);

  for (const QSize size : {QSize(1600, 815), QSize(700, 600)}) {
    ASSERT_TRUE(test::showOnScreen(window.get(), size));
    for (const EditMode mode : {EditMode::select, EditMode::vertex, EditMode::move,
                                EditMode::cutShrink, EditMode::cutExpand, EditMode::fillHoles,
                                EditMode::reshapeBoundary, EditMode::bufferAssist}) {
      state.edit()._setEditMode(mode);
      test::settleLayouts();
      SCOPED_TRACE(QStringLiteral("%1×%2 %3")
                       .arg(size.width())
                       .arg(size.height())
                       .arg(geometryModeTitle(mode))
                       .toStdString());
      ASSERT_TRUE(message->isVisible());
      expectFits(message);
      // Every word of the title and the hint is laid out, none given way to an ellipsis.
      const QString shown = message->textLabel()->text();
      EXPECT_TRUE(shown.contains(geometryModeHint(mode).toHtmlEscaped()));
      EXPECT_FALSE(shown.contains(QChar(0x2026)));
      // Clear of the map's sides by 16 at least, as wide as the text or 560 at most.
      EXPECT_GE(message->x(), 16);
      EXPECT_LE(message->geometry().right(), map->canvas()->width() - 16);
      EXPECT_LE(message->width(), 560);
      if (mode == EditMode::vertex) {
        test::saveScreenShot(QStringLiteral("edit-hint-vertex-%1").arg(size.width()));
      }
    }
  }
  state.edit()._setEditMode(EditMode::select);
}
