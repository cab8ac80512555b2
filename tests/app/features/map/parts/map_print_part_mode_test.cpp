// Print-layout mode on the map: entering, the stored layout, page settings, the frame's
// refresh after map changes, the preview's generations and what the page reads from the map.
#include "core/app_prefs.h"
#include "core/async/parallel.h"
#include "core/widgets/app_dialogs.h"
#include "features/editing/edit_session.h"
#include "features/map/parts/map_panels_part.h"
#include "features/map/parts/map_print_part.h"
#include "features/map/parts/map_render_part.h"
#include "features/workbench/map_canvas.h"
#include "screen/editing/map_edit_part.h"
#include "support/map_view_fixture.h"
#include "support/open_dialog.h"
#include "support/test_env.h"

#include <QDateTime>
#include <QLabel>
#include <QPushButton>
#include <QThreadPool>

#include <gtest/gtest.h>

namespace terrakit {
namespace {

// These tests call the print part directly and compare the page, the spec, the selection and what
// has been written to AppPrefs. Preferences live in the test's own directory, so leaving and
// entering again goes through a store that starts fresh for each test. Time comes from the
// fixture's clock, which the tests advance by hand to get a known date and to step through the
// refresh delay.
class PrintMode : public test::MapViewFixture {
protected:
  void SetUp() override {
    MapViewFixture::SetUp();
    AppPrefs::instance().resetForTesting(prefsDir.path());
    // Noon on 7 March 2024, local time.
    const qint64 target = QDateTime(QDate(2024, 3, 7), QTime(12, 0)).toMSecsSinceEpoch();
    // The clock is moved by a difference, so it lands on the target whatever time it starts from.
    // The date text expected on the first page depends on this.
    clock.advance(target - clock.nowMs());
  }
  void TearDown() override {
    MapViewFixture::TearDown();
    AppPrefs::instance().resetForTesting();
  }

  MapPrintPart& print() { return state().print(); }
  // An empty result means the key holds no text, which lets a test tell a page that was not stored
  // from one that was.
  std::optional<QString> stored(const char* key) {
    return AppPrefs::instance().getString(QString::fromLatin1(key));
  }
  void enter() { print()._ensurePrintLayoutDecorations(); }
  // Fields not named in copyWith keep their values, so title, date and CRS text are carried over
  // from `from`.
  static PrintLayoutSpec a3Landscape(const PrintLayoutSpec& from) {
    return from.copyWith(
        {.pageSize = PrintPageSize::a3, .orientation = PrintPageOrientation::landscape});
  }

  test::TempDir prefsDir;
};

TEST_F(PrintMode, FirstEntryBuildsTheDefaultPageAndStoresIt) {
  auto ref = addVector(QStringLiteral("a"));
  // The spaces at both ends are there to be trimmed; the description on the page is expected
  // without them.
  ref->layer()->data->crsName = QStringLiteral("  CGCS2000 / 3-degree Gauss-Kruger CM 117E ");
  // Starts with the panel folded, so that the checks below show entry unfolding it and switching
  // to the layout tab.
  state().panelLayout().collapsed = true;
  enter();

  ASSERT_TRUE(print()._printLayoutMode);
  ASSERT_TRUE(print()._printLayoutPage);
  const PrintLayoutSpec& printSettings = print()._printLayoutPage->settings();
  EXPECT_EQ(printSettings.pageSize(), PrintPageSize::a4);
  EXPECT_EQ(printSettings.orientation(), PrintPageOrientation::portrait);
  EXPECT_EQ(printSettings.dateText(), QStringLiteral("2024年3月7日"));
  EXPECT_EQ(printSettings.crsDescription(),
            QStringLiteral("CGCS2000 / 3-degree Gauss-Kruger CM 117E"));
  // The settings exist twice, in the part and in the page, and the two must agree after entry.
  EXPECT_EQ(print()._printLayoutSpec, printSettings);
  EXPECT_EQ(print()._selectedDecorationId, QStringLiteral("standard_print_legend"));
  // Filling in the date and the CRS on entry does not count as a customisation by the user.
  EXPECT_FALSE(print()._printLayoutCustomized);
  EXPECT_EQ(state().panelLayout().tab, LayerPanelTab::layout);
  EXPECT_FALSE(state().panelLayout().collapsed);
  EXPECT_TRUE(stored(PrefKeys::printLayoutSpec));
  EXPECT_TRUE(stored(PrefKeys::printLayoutPage));
  EXPECT_EQ(AppPrefs::instance().getBool(QString::fromLatin1(PrefKeys::printLayoutCustomized)),
            false);
}

TEST_F(PrintMode, CrsDescriptionComesFromTheActiveOrFirstVisibleVectorLayer) {
  auto lower = addVector(QStringLiteral("a"));
  auto upper = addVector(QStringLiteral("b"));
  lower->layer()->data->crsName = QStringLiteral("EPSG:4490");
  upper->layer()->data->crsName = QStringLiteral("  ");
  state().layers().setActive(upper);  // active, without a name: the first visible one with a name
  EXPECT_EQ(print()._printLayoutCrsDescription(), QStringLiteral("EPSG:4490"));
  // The active layer is asked first, so its name now wins over the EPSG:4490 of the visible layer
  // below it.
  upper->layer()->data->crsName = QStringLiteral("EPSG:32650");
  upper->setVisible(false);  // the active layer counts even when hidden
  EXPECT_EQ(print()._printLayoutCrsDescription(), QStringLiteral("EPSG:32650"));
  // With no active layer, only visible layers can supply a name, and both are hidden by now. Were
  // `upper` still active, its EPSG:32650 would be returned although it is hidden.
  state().layers().setActive(nullptr);
  lower->setVisible(false);
  EXPECT_EQ(print()._printLayoutCrsDescription(), std::nullopt);
  // A filled-in text is left alone.
  const PrintLayoutSpec own = PrintLayoutSpec().copyWith(
      {.dateText = QStringLiteral("2020年"), .crsDescription = QStringLiteral("自定义")});
  EXPECT_EQ(print()._autofillPrintLayoutSpec(own), own);
}

// The entry function makes the editing check itself. It has no check for layers, which is why
// other tests here can enter with an empty map.
TEST_F(PrintMode, EnteringWhileEditingIsRefusedWithAMessage) {
  state().edit()._editSession = std::make_shared<EditSession>();
  enter();
  EXPECT_FALSE(print()._printLayoutMode);
  EXPECT_FALSE(print()._printLayoutPage);
  EXPECT_EQ(state().panels().lastToast, QStringLiteral("编辑中不能进入布局，请先应用或放弃编辑。"));
  // A refused entry must not write a page either, or the next entry would restore one that was
  // never shown.
  EXPECT_FALSE(stored(PrefKeys::printLayoutPage));
  state().edit()._editSession.reset();
}

TEST_F(PrintMode, LeavingAndEnteringAgainRestoresThePageWithAFreshExtent) {
  addVector(QStringLiteral("a"), 0, 0, 1, 1);
  enter();
  print()._toggleDecorationVisible(QString::fromLatin1(PrintLayoutPage::kGridId));  // hide
  print()._toggleDecorationLock(QString::fromLatin1(PrintLayoutPage::kTitleId));
  // Zoom and pan are set to unusual values to show that they belong to the view and not to the
  // stored page: they come back as 1.0 and (0, 0).
  print()._printLayoutZoom = 2.5;
  print()._printLayoutPan = QPointF(30, -12);
  // Items and frame context are copied by value, because leaving the mode clears the page they
  // come from.
  const QList<PrintLayoutItem> items = print()._printLayoutPage->items();
  const PrintMapFrameContext before = print()._printLayoutPage->mapFrameContext();
  print()._exitPrintLayoutMode();
  EXPECT_FALSE(print()._printLayoutMode);
  EXPECT_FALSE(print()._printLayoutPage);
  EXPECT_FALSE(print()._selectedDecorationId);
  EXPECT_EQ(state().panelLayout().tab, LayerPanelTab::layers);

  addVector(QStringLiteral("b"), 5, 5, 6, 6);  // the map changed meanwhile
  enter();
  ASSERT_TRUE(print()._printLayoutPage);
  EXPECT_EQ(print()._printLayoutPage->items(), items);
  // The lock command was the last to set the selection. Leaving cleared the part's copy, so the
  // title's selection has to come back with the stored page.
  EXPECT_EQ(print()._selectedDecorationId, QString::fromLatin1(PrintLayoutPage::kTitleId));
  EXPECT_TRUE(print()._printLayoutCustomized);
  EXPECT_EQ(print()._printLayoutZoom, 1.0);
  EXPECT_EQ(print()._printLayoutPan, QPointF(0, 0));
  // The stored extent must not come back. The context differs from the old one because layer b
  // widened the data, and it equals the one computed from the map as it is now.
  EXPECT_NE(print()._printLayoutPage->mapFrameContext(), before);
  EXPECT_EQ(print()._printLayoutPage->mapFrameContext(), print()._currentPrintMapFrameContext());
}

// On an uncustomised page, new settings lay the items out afresh from the defaults. On a
// customised page the user's arrangement is kept and fitted to the new paper.
TEST_F(PrintMode, SettingsRebuildAnUncustomisedPageAndRescaleACustomisedOne) {
  for (const bool customised : {false, true}) {
    SCOPED_TRACE(customised);
    enter();
    if (customised) {
      print()._moveDecoration(QString::fromLatin1(PrintLayoutPage::kTitleId), QPointF(40, 25));
    }
    // Through the store: leaving and entering keeps the flag.
    print()._exitPrintLayoutMode();
    enter();
    EXPECT_EQ(print()._printLayoutCustomized, customised);
    // A copy, because applying the settings replaces the part's page and the old items are needed
    // for the comparison.
    const PrintLayoutPage page = *print()._printLayoutPage;
    const PrintLayoutSpec next = a3Landscape(print()._printLayoutSpec);
    print()._applyPrintLayoutSpec(next);
    const PrintLayoutPage& now = *print()._printLayoutPage;
    EXPECT_EQ(now.settings(), next);
    if (customised) {
      // copyWith with new settings gives the expected fitted items. The check against the defaults
      // then shows that the moved title was not lost on the way.
      EXPECT_EQ(now.items(), page.copyWith({.settings = next}).items());
      EXPECT_NE(now.items(), PrintLayoutPage::defaultItemsForSpec(next));
    } else {
      EXPECT_EQ(now.items(), PrintLayoutPage::defaultItemsForSpec(next));
    }
    // Both passes share one fixture, so mode, preferences and spec are put back here. The second
    // pass must not start from the A3 landscape settings of the first.
    print()._exitPrintLayoutMode();
    AppPrefs::instance().resetForTesting(prefsDir.path());
    print()._printLayoutSpec = PrintLayoutSpec();
  }
}

TEST_F(PrintMode, AnUnreadableStoredPageIsKeptUntilTheUserChangesTheLayout) {
  // A flag of the wrong kind makes the whole stored page unreadable.
  const QString text =
      QStringLiteral(R"({"settings":{},"items":[{"id":"x","type":"title","rectMm":)"
                     R"({"left":1,"top":1,"right":50,"bottom":20},"visible":"yes"}]})");
  // Written before the first entry, since entering is what reads the stored page.
  AppPrefs::instance().set(QString::fromLatin1(PrefKeys::printLayoutPage),
                           Json(text.toStdString()));
  enter();
  ASSERT_TRUE(print()._printLayoutPage);  // a default page instead
  EXPECT_FALSE(print()._printLayoutCustomized);
  // Refreshing and leaving are not changes by the user, so neither may write the default page over
  // the text that could not be read.
  print()._refreshPrintLayoutMapPreview();
  print()._exitPrintLayoutMode();
  EXPECT_EQ(stored(PrefKeys::printLayoutPage), text);

  // This entry meets the same unreadable text again. Hiding the grid is the first real change, and
  // from then on the store holds a page that readStored accepts.
  enter();
  print()._hideDecoration(QString::fromLatin1(PrintLayoutPage::kGridId));
  EXPECT_NE(stored(PrefKeys::printLayoutPage), text);
  EXPECT_TRUE(PrintLayoutPage::readStored(AppPrefs::instance()));
}

TEST_F(PrintMode, ItemCommandsMarkThePageCustomisedAndSetTheSelection) {
  enter();
  const QString grid = QString::fromLatin1(PrintLayoutPage::kGridId);
  // The first toggle hides the grid, and a hidden item does not stay selected. The second shows it
  // again and selects it.
  print()._toggleDecorationVisible(grid);
  EXPECT_TRUE(print()._printLayoutCustomized);
  EXPECT_FALSE(print()._selectedDecorationId);
  print()._toggleDecorationVisible(grid);
  EXPECT_EQ(print()._selectedDecorationId, grid);
  const PrintLayoutPage before = *print()._printLayoutPage;
  // An unknown id leaves the whole page equal to what it was, selection included.
  print()._toggleDecorationVisible(QStringLiteral("nothing"));
  EXPECT_EQ(*print()._printLayoutPage, before);

  const QString frame = QString::fromLatin1(PrintLayoutPage::kMapFrameId);
  // The command is a toggle, so it is called only when the frame is unlocked; otherwise it would
  // unlock it and the move below would succeed.
  if (!print()._printLayoutPage->mapFrameItem()->locked) print()._toggleDecorationLock(frame);
  const PrintLayoutPage locked = *print()._printLayoutPage;
  // A locked item ignores the move, so every item keeps its place, yet the frame is still the
  // selected item afterwards.
  print()._moveDecoration(frame, QPointF(30, 30));
  EXPECT_EQ(print()._printLayoutPage->items(), locked.items());
  EXPECT_EQ(print()._selectedDecorationId, frame);

  // The lock stops moving but not deleting: the frame is still locked here and goes all the same,
  // and the selection goes with it.
  print()._deleteDecoration(frame);
  EXPECT_FALSE(print()._selectedDecorationId);
  EXPECT_FALSE(print()._printLayoutPage->mapFrameItem());

  print()._panPrintLayoutView(QPointF(5, -3));
  EXPECT_EQ(print()._printLayoutPan, QPointF(5, -3));
}

TEST_F(PrintMode, ABurstOfRedrawRequestsRefreshesTheFrameOnce400MsAfterTheLast) {
  enter();
  // Counted from after entry, so refreshes caused by entering itself do not matter.
  const int before = print()._printLayoutRefreshCount;
  // Five requests 100 ms apart, each starting the 400 ms wait again. After the loop the last one
  // is 100 ms old, 299 ms more makes 399 and still nothing, and the final millisecond triggers the
  // single refresh.
  for (int i = 0; i < 5; ++i) {
    state().render()._scheduleGpu();
    clock.advance(100);
  }
  EXPECT_EQ(print()._printLayoutRefreshCount, before);  // 100 ms after the last
  clock.advance(299);
  EXPECT_EQ(print()._printLayoutRefreshCount, before);
  clock.advance(1);
  EXPECT_EQ(print()._printLayoutRefreshCount, before + 1);
  // A long further advance shows that the wait does not repeat and that the earlier requests left
  // nothing queued.
  clock.advance(2000);
  EXPECT_EQ(print()._printLayoutRefreshCount, before + 1);

  // Outside the mode, and while a page capture runs, requests start nothing.
  state().setState([&] { state().setCapturing(true); });
  state().render()._scheduleGpu();
  // Far longer than the 400 ms delay, so a refresh started by this request would have been counted
  // by the end.
  clock.advance(1000);
  // Capturing is switched off before the mode is left, so the next request is turned down by the
  // mode alone. The one count at the end covers both cases.
  state().setState([&] { state().setCapturing(false); });
  print()._exitPrintLayoutMode();
  state().render()._scheduleGpu();
  clock.advance(1000);
  EXPECT_EQ(print()._printLayoutRefreshCount, before + 1);
}

// Shows the view in a real window for tests that need painted frames or a dialog over the map. The
// plain fixture leaves the view unshown, with a size of zero.
class ShownPrintMode : public PrintMode {
protected:
  void SetUp() override {
    PrintMode::SetUp();
    view->resize(800, 600);
    view->show();
    // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs on a window
    // that never appeared.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get(), test::kHangGuardMs));
  }
  // The preview is captured after a frame has been drawn, and an idle canvas draws none. Every
  // poll that is not yet satisfied therefore asks for a repaint before testing the condition
  // again.
  bool waitUntil(const std::function<bool()>& done) {
    return QTest::qWaitFor(
        [&] {
          if (!done()) view->canvas()->update();
          return done();
        },
        test::kHangGuardMs);
  }
};

TEST_F(ShownPrintMode, ResetAsksFirstAndKeepsTheSettingsAndTexts) {
  enter();
  const PrintLayoutSpec settings =
      print()._printLayoutSpec.copyWith({.title = QStringLiteral("林场现状图")});
  print()._applyPrintLayoutSpec(settings);
  print()._hideDecoration(QString::fromLatin1(PrintLayoutPage::kGridId));
  ASSERT_TRUE(print()._printLayoutCustomized);
  const PrintLayoutPage customised = *print()._printLayoutPage;
  // Cancel comes first, because it must leave the customised page in place for the second pass,
  // which confirms.
  for (const bool confirm : {false, true}) {
    // The future finishes after the dialog has been answered, so the button is clicked first and
    // the wait comes after it. Blocking on the future here would never end.
    QFuture<void> done = print()._resetPrintLayoutPage();
    auto* dialog = test::waitForOpenDialog<AppConfirmDialog>();
    ASSERT_TRUE(dialog);
    EXPECT_EQ(dialog->titleLabel()->text(), QStringLiteral("重置版面"));
    (confirm ? dialog->confirmButton() : dialog->cancelButton())->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return done.isFinished(); }, test::kHangGuardMs));
    if (!confirm) {
      EXPECT_EQ(*print()._printLayoutPage, customised);
      EXPECT_TRUE(print()._printLayoutCustomized);
    }
  }
  EXPECT_FALSE(print()._printLayoutCustomized);
  // The page goes back to the default items for the current settings, not to default settings: the
  // title 林场现状图 is still there.
  EXPECT_EQ(print()._printLayoutPage->items(), PrintLayoutPage::defaultItemsForSpec(settings));
  EXPECT_EQ(print()._printLayoutPage->settings(), settings);
  EXPECT_EQ(print()._selectedDecorationId, QString::fromLatin1(PrintLayoutPage::kLegendId));
}

TEST_F(PrintMode, ATemplateHidingTheSelectedItemClearsTheSelection) {
  enter();
  const QString grid = QString::fromLatin1(PrintLayoutPage::kGridId);
  // selectItem returns a new page and leaves the old one as it is, so the result has to be put
  // back through _replacePrintLayoutPage to take effect.
  print()._replacePrintLayoutPage(print()._printLayoutPage->selectItem(grid));
  const PrintLayoutTemplate& general =
      PrintLayoutTemplate::byId(PrintLayoutTemplateId::generalTopographic);
  // The case rests on this template hiding the grid. If it ever showed the grid, the selection
  // would have no reason to clear.
  ASSERT_FALSE(general.visibleTypes.contains(MapDecorationType::grid));
  print()._applyPrintLayoutTemplate(general);
  EXPECT_FALSE(print()._selectedDecorationId);
  for (const PrintLayoutItem& item : print()._printLayoutPage->items()) {
    // The template decides by type, so items of the same type are shown or hidden together.
    EXPECT_EQ(item.visible, general.visibleTypes.contains(item.type)) << item.id.toStdString();
  }
  EXPECT_FALSE(print()._printLayoutCustomized);  // a template is not a customisation
  print()._moveDecoration(QString::fromLatin1(PrintLayoutPage::kTitleId), QPointF(5, 5));
  EXPECT_TRUE(print()._printLayoutCustomized);
}

// Each preview capture belongs to a generation number, and a change to the map raises it. A result
// is shown only if its number is still the current one, which keeps a slow capture from covering
// newer content.
TEST_F(ShownPrintMode, ThePreviewIsCapturedAfterAFrameAndAStaleCaptureIsDropped) {
  addVector(QStringLiteral("a"), 0, 0, 1, 1);
  enter();
  ASSERT_TRUE(waitUntil([&] { return !print()._mapFramePreviewImage.isNull(); }));
  EXPECT_FALSE(print()._mapFramePreviewPending);

  // A refresh while a capture of the older content runs: that picture never shows.
  print()._refreshPrintLayoutMapPreview();
  // The refresh drops the old picture at once, before a new one exists, so outdated content is not
  // shown in between.
  EXPECT_TRUE(print()._mapFramePreviewImage.isNull());
  const int generation = print()._mapFramePreviewGeneration;
  print()._capturePrintLayoutMapPreview(generation);  // starts the capture of this generation
  print()._invalidatePrintLayoutMapPreview();         // and a newer change comes first
  const int newer = print()._mapFramePreviewGeneration;
  // Let every capture that was started finish.
  ASSERT_TRUE(workPool().waitForDone(test::kHangGuardMs));
  // Results from the worker threads reach the main thread as queued events. Without delivering
  // them, the check below could pass merely because the stale picture had not arrived yet. Several
  // rounds also cover events posted while others are handled.
  for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
  EXPECT_TRUE(print()._mapFramePreviewImage.isNull());
  // Dropping the stale result does not count as a change, so the generation stays where the
  // invalidation put it.
  EXPECT_EQ(print()._mapFramePreviewGeneration, newer);

  // The next scheduled capture shows again.
  print()._schedulePrintLayoutMapPreviewCapture();
  ASSERT_TRUE(waitUntil([&] { return !print()._mapFramePreviewImage.isNull(); }));
}

TEST_F(PrintMode, TheFrameExtentFollowsTheRangeMode) {
  auto shown = addVector(QStringLiteral("a"), 0, 0, 1, 1);
  auto hidden = addVector(QStringLiteral("b"), 10, 10, 11, 11);
  hidden->setVisible(false);
  addRaster(QStringLiteral("r"), {2, 2, 3, 3});
  addTile(QStringLiteral("t"));
  // The union of layer a, 0..1, and the raster, 2..3. The hidden layer at 10..11 is left out, and
  // the tile layer adds no extent of its own.
  const PrintRect visible{0, 0, 3, 3};
  EXPECT_EQ(print()._visibleDataMercatorBounds(), visible);

  // With no selection, or only hidden layers selected, selectedLayers means visibleLayers.
  const PrintLayoutSpec selected =
      PrintLayoutSpec().copyWith({.rangeMode = PrintLayoutRangeMode::selectedLayers});
  const PrintLayoutSpec visibleSpec =
      PrintLayoutSpec().copyWith({.rangeMode = PrintLayoutRangeMode::visibleLayers});
  state().layers().setSelectedIds(OrderedIdSet());
  EXPECT_EQ(print()._currentPrintMapFrameContext(selected),
            print()._currentPrintMapFrameContext(visibleSpec));
  // The one selected layer is hidden, so there are no selected bounds at all, rather than its box
  // at 10..11, and the frame falls back to the visible layers.
  state().layers().selectOnly(hidden->id());
  EXPECT_EQ(print()._selectedDataMercatorBounds(), std::nullopt);
  EXPECT_EQ(print()._currentPrintMapFrameContext(selected),
            print()._currentPrintMapFrameContext(visibleSpec));
  state().layers().selectOnly(shown->id());
  EXPECT_EQ(print()._selectedDataMercatorBounds(), (PrintRect{0, 0, 1, 1}));

  // No view size yet: currentView falls back to the visible data.
  EXPECT_EQ(print()._currentPrintMapFrameContext(PrintLayoutSpec()),
            print()._currentPrintMapFrameContext(visibleSpec));
}

TEST_F(PrintMode, BoundsListsNeedFourFiniteNumbers) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // The corners may come in any order: 3, 4, 1, 2 is sorted into left 1, top 2, right 3, bottom 4.
  // A list that is too short, or has an infinite or NaN entry, gives no rectangle instead of a
  // partial one.
  EXPECT_EQ(MapPrintPart::_rectFromMercatorBounds({3, 4, 1, 2}), (PrintRect{1, 2, 3, 4}));
  EXPECT_EQ(MapPrintPart::_rectFromMercatorBounds({1, 2, 3}), std::nullopt);
  EXPECT_EQ(MapPrintPart::_rectFromMercatorBounds({1, inf, 3, 4}), std::nullopt);
  EXPECT_EQ(MapPrintPart::_rectFromMercatorBounds({1, 2, nan, 4}), std::nullopt);
}

TEST_F(PrintMode, AViewWithoutSizeLaysThePageOutIn960By640) {
  enter();
  // Makes sure the view really has no size, as it was never shown; with a size the 960 by 640
  // fallback would not be reached.
  ASSERT_EQ(state().camera().viewSize(), QSizeF(0, 0));
  const PrintLayoutPage& page = *print()._printLayoutPage;
  EXPECT_EQ(print()._printLayoutTransform(page),
            PrintLayoutViewportTransform::fit(page.pageSizeMm(), QSizeF(960, 640), 1.0));
  // No map frame: the print context of the map view at that size.
  print()._deleteDecoration(QString::fromLatin1(PrintLayoutPage::kMapFrameId));
  // With the frame deleted there is no frame context to take the scale from, so the context is
  // built from the map view, here without a scale source.
  EXPECT_EQ(print()._printLayoutContext(),
            PrintLayoutContext::fromMap(QSizeF(960, 640), std::nullopt));
}

TEST_F(PrintMode, ALegendThatFollowsTheMapCarriesTheActualPrintScale) {
  addVector(QStringLiteral("a"), 0, 0, 0.01, 0.01);
  enter();
  // Turns the manual starting legend into one that follows the visible layers; the source mode
  // below confirms the switch.
  print()._regeneratePrintLegendFromLayers();
  const PrintLegendTemplatePtr legend = print()._effectivePrintLegendTemplate();
  EXPECT_EQ(legend->sourceMode(), PrintLegendSourceMode::visibleLayers);
  // Compared with the page's own scale bar instead of a fixed number, because the scale depends on
  // the data extent and the size of the map frame. The legend's stored scale may differ from it.
  EXPECT_EQ(legend->scaleDenominator(),
            print()._printLayoutContext().scaleBar().scaleDenominator());
  EXPECT_FALSE(legend->items().isEmpty());
}

}  // namespace
}  // namespace terrakit
