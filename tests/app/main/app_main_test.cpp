/*
 * Runs start-up and shutdown against a real main window: window options, the consent gate, paths
 * from the command line, and the writing of preferences when the application quits or consent is
 * withdrawn. Preferences are one process-wide object backed by ui_prefs.json, so a test that needs
 * a stored answer loads, sets and flushes it, then resets the object to make appMain read the file
 * again. Tests that store something remove the file and reset the object at their end, or the next
 * test would start with their answers. Where the process itself would end, a recording terminator
 * takes its place.
 */
#include "main/app_main.h"

#include "core/app_prefs.h"
#include "core/widgets/app_dialogs.h"
#include "core/widgets/app_switch.h"
#include "features/layers/layer_data.h"
#include "features/layers/map_layer.h"
#include "features/legal/privacy_consent_gate.h"
#include "features/map/map_view_state.h"
#include "features/settings/settings_about_tab.h"
#include "features/settings/settings_dialog.h"
#include "features/settings/settings_display_tabs.h"
#include "features/settings/settings_widgets.h"
#include "features/workbench/map_view.h"
#include "main/home_shell.h"
#include "main/process_exit.h"
#include "main/terrakit_app.h"
#include "main/title_bar.h"
#include "platform/main_window.h"
#include "platform/qt_platform_services.h"
#include "support/gdal_fixtures.h"
#include "support/test_env.h"
#include "support/wait.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QPushButton>
#include <QTabBar>
#include <QTest>

using namespace terrakit;

namespace {

// Registers the real Qt services for a window, then restores the test fakes; the registry gets
// back what it held before once the window (and its services) are gone.
struct WindowFixture : ::testing::Test {
  // Members are destroyed in reverse order, so declaring the registry before the window is what
  // makes it restore last. Swapping the two would let the window's services leave after the old
  // ones were put back.
  test::ScopedPlatformServices registry;
  MainWindow window;
  void SetUp() override {
    registerQtPlatformServices(&window);
    // The fakes have to come after the real services, which would otherwise replace them. They
    // give the tests a known display size and keep paths away from the user's own folders.
    PlatformServices::instance().registerPathProvider(&test::fakePathProvider());
    PlatformServices::instance().registerScreenMetrics(&test::fakeScreenMetrics());
  }
  // The start-up sequence applies the window options on a later turn of the event loop; that
  // turn comes here, while this window is still the registered one, and not in the next test.
  void TearDown() override { QCoreApplication::processEvents(); }
};

}  // namespace

TEST_F(WindowFixture, WindowOptionsEndAtFixedSizeCentredUnmaximised) {
  // The window starts small and maximised, so the size, position and state checked below can only
  // come from the options.
  window.resize(400, 300);
  window.showMaximized();
  applyWindowOptions();
  QCoreApplication::processEvents();
  EXPECT_FALSE(window.isMaximized());
  EXPECT_EQ(window.size(), QSize(1280, 720));
  EXPECT_EQ(window.minimumSize(), QSize(900, 560));
  EXPECT_EQ(window.windowTitle(), QString("Terrakit"));
  EXPECT_TRUE(window.windowFlags() & Qt::FramelessWindowHint);
  // Centred in the visible area of the display under the pointer.
  const QPoint want((1920 - 1280) / 2, 25 + (1055 - 720) / 2);
  // `want` is (320, 192): half of 1280 left over is not used, but (1920 − 1280) / 2 = 320 across,
  // and 25 + 167 down, as 335 / 2 rounds down in integers.
  EXPECT_LE((window.pos() - want).manhattanLength(), 8);  // the platform may add a frame offset
  EXPECT_TRUE(window.isVisible());
}

TEST_F(WindowFixture, ConsentOnlyStoredTrueShowsTheHomeShell) {
  struct Case {
    Json stored;
    bool home;
  };
  // Json() is null and stands for no stored file. "yes" and 1 are there because a lenient reading
  // would take them for consent; only the JSON value true may count.
  const Case cases[] = {{Json(), false}, {false, false}, {"yes", false}, {1, false}, {true, true}};
  for (const auto& c : cases) {
    auto& prefs = AppPrefs::instance();
    prefs.resetForTesting();
    if (!c.stored.is_null()) {
      // Loading finishes before the value is set, the flush puts it on disk, and the reset then
      // drops the copy in memory, so appMain has to find the answer in the file.
      prefs.load().waitForFinished();
      prefs.setAndFlush(PrefKeys::privacyConsentAccepted, c.stored).waitForFinished();
      prefs.resetForTesting();
    } else {
      // An answer left on disk would be read back here, so the file itself has to go, not just the
      // copy in memory.
      QFile::remove(test::appSupportDir() + "/ui_prefs.json");
    }
    appMain({"--flag", "/d/a.shp", "/d/readme.txt"}).waitForFinished();
    TerrakitApp* root = appRoot();
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(window.content(), root);
    EXPECT_EQ(root->homeShell() != nullptr, c.home) << c.stored.dump();
    EXPECT_EQ(root->gate()->accepted(), c.home);
    if (c.home) {
      // Of the three arguments only the .shp path is handed on; the option and the text file are
      // left out.
      EXPECT_EQ(root->homeShell()->args().initialPaths, QStringList{"/d/a.shp"});
    }
  }
  QFile::remove(test::appSupportDir() + "/ui_prefs.json");
  AppPrefs::instance().resetForTesting();
}

TEST_F(WindowFixture, AcceptingConsentStoresItAtOnceAndShowsHome) {
  auto& prefs = AppPrefs::instance();
  prefs.resetForTesting();
  QFile::remove(test::appSupportDir() + "/ui_prefs.json");
  appMain({}).waitForFinished();
  auto* gate = appRoot()->gate();
  ASSERT_FALSE(gate->accepted());
  gate->_accept();
  EXPECT_TRUE(gate->accepted());
  EXPECT_NE(appRoot()->homeShell(), nullptr);
  // A second object on the same folder sees only what has reached the disk. Nothing waits between
  // _accept and this read, so the answer must already be written when _accept returns.
  AppPrefs reread(nullptr, test::appSupportDir());
  reread.load().waitForFinished();
  EXPECT_EQ(reread.getBool(PrefKeys::privacyConsentAccepted), true);
  QFile::remove(test::appSupportDir() + "/ui_prefs.json");
  prefs.resetForTesting();
}

TEST_F(WindowFixture, AShapefileOnTheCommandLineOpensOnTheMapAtStart) {
  auto& prefs = AppPrefs::instance();
  prefs.resetForTesting();
  prefs.load().waitForFinished();
  prefs.setAndFlush(PrefKeys::privacyConsentAccepted, true).waitForFinished();
  prefs.resetForTesting();
  test::TempDir dir;
  const QString shp = dir.file("a.shp");
  // The helper returns an error text, so an empty string means the file was written. The 3 squares
  // come back as the feature count checked below.
  ASSERT_EQ(test::writeSquares(shp, "ESRI Shapefile", {"a"}, 3), QString());

  appMain({"--flag", shp, dir.file("readme.txt")}).waitForFinished();
  HomeShell* shell = appRoot()->homeShell();
  ASSERT_NE(shell, nullptr);
  MapViewState& map = shell->mapView()->state();
  // Opened after the map's first frame, on a worker: wait for it without sleeping.
  ASSERT_TRUE(QTest::qWaitFor([&] { return !map.layers().isEmpty() && !map.loads().loading(); },
                              test::kHangGuardMs));
  // Exactly one layer also shows that neither the option nor readme.txt was tried as a data set.
  ASSERT_EQ(map.layers().size(), 1);
  const auto& layer = map.layers().first()->layer();
  ASSERT_TRUE(layer);
  EXPECT_EQ(layer->sourcePath.value_or(QString()), shp);
  EXPECT_EQ(layer->data->featureCount, 3);
  EXPECT_FALSE(map.errorText());

  QFile::remove(test::appSupportDir() + "/ui_prefs.json");
  prefs.resetForTesting();
}

TEST_F(WindowFixture, PendingPreferencesAreWrittenWhenTheApplicationQuits) {
  auto& prefs = AppPrefs::instance();
  prefs.resetForTesting();
  appMain({}).waitForFinished();
  appMain({}).waitForFinished();  // a second run must not add a second writer
  prefs.set(QStringLiteral("chatWidth"), Json(410.0));
  ASSERT_TRUE(prefs.hasPendingWrite());
  // The count is taken while the write is still pending, so the quit must raise it by exactly one:
  // no change would mean a lost setting, two more a second writer from the repeated appMain.
  const int writes = prefs.writeCount();
  // The quit also stops running work; should the pool not drain, the test must not end.
  QList<int> exits;
  setProcessTerminator([&exits](int code) { exits << code; });
  // aboutToQuit is a private signal of Qt and cannot be emitted from here, so it is invoked by
  // name. The direct connection runs the handlers before the call returns, without quitting the
  // test program.
  ASSERT_TRUE(QMetaObject::invokeMethod(qApp, "aboutToQuit", Qt::DirectConnection));
  setProcessTerminator({});
  EXPECT_FALSE(prefs.hasPendingWrite());
  EXPECT_EQ(prefs.writeCount(), writes + 1);
  QFile::remove(test::appSupportDir() + "/ui_prefs.json");
  prefs.resetForTesting();
}

TEST(PlatformRegistry, AServiceThatGoesLeavesTheRegistry) {
  test::ScopedPlatformServices registry;
  {
    // The inner block ends the window's life while the registry can still be asked what is left in
    // it.
    MainWindow window;
    registerQtPlatformServices(&window);
    EXPECT_NE(PlatformServices::instance().dropTarget(), nullptr);
    EXPECT_NE(PlatformServices::instance().filePicker(), nullptr);
  }
  // The window took its services with it; nothing dangling is handed out.
  const auto& s = PlatformServices::instance();
  EXPECT_EQ(s.dropTarget(), nullptr);
  EXPECT_EQ(s.filePicker(), nullptr);
  EXPECT_EQ(s.fileSelector(), nullptr);
  EXPECT_EQ(s.pasteboard(), nullptr);
  EXPECT_EQ(s.pathProvider(), nullptr);
  EXPECT_EQ(s.screenMetrics(), nullptr);
  EXPECT_EQ(s.windowManager(), nullptr);
}

TEST(ProcessEnd, ThePerRunTemporaryFolderIsRemovedBeforeTheProcessEnds) {
  test::ScopedPlatformServices registry;
  MainWindow window;
  registerQtPlatformServices(&window);
  // This test does without the fixture because it needs the real path provider, whose folder is
  // the one to be removed.
  const QString tmp = PlatformServices::instance().pathProvider()->temporaryDirectory();
  ASSERT_FALSE(tmp.isEmpty());
  ASSERT_TRUE(QFile::exists(tmp));
  QList<int> exits;
  // With the recorder in place terminateProcess returns, which lets the test look at the folder
  // afterwards.
  setProcessTerminator([&](int code) { exits << code; });
  terminateProcess(0);
  setProcessTerminator({});
  EXPECT_EQ(exits, QList<int>{0});
  EXPECT_FALSE(QFile::exists(tmp));
}

TEST_F(WindowFixture, TitleBarSettingsOpenTheDialogWhoseWithdrawalLeaves) {
  auto& prefs = AppPrefs::instance();
  prefs.resetForTesting();
  prefs.load().waitForFinished();
  prefs.setAndFlush(PrefKeys::privacyConsentAccepted, true).waitForFinished();
  prefs.resetForTesting();
  appMain({}).waitForFinished();
  window.show();
  QApplication::processEvents();
  HomeShell* shell = appRoot()->homeShell();
  ASSERT_NE(shell, nullptr);
  bool windowClosed = false;
  QObject::connect(&window, &MainWindow::closed, [&] { windowClosed = true; });

  QWidget* button = shell->titleBar()->actionButton(QStringLiteral("title-action-settings"));
  ASSERT_NE(button, nullptr);
  QTest::mouseClick(button, Qt::LeftButton, {}, button->rect().center());
  QApplication::processEvents();
  auto* dialog = shell->findChild<SettingsDialog*>();
  ASSERT_NE(dialog, nullptr);
  // The render tab edits the shell's own GPU switch.
  dialog->renderTab()->gpuRow()->toggle()->click();
  // One click turns the switch off, so the expected value also relies on the GPU setting starting
  // out on.
  EXPECT_FALSE(shell->bus().gpuOn.value());

  // The withdrawal row sits on the about tab, at index 4, which is brought to the front before the
  // row is clicked.
  dialog->tabBar()->setCurrentIndex(4);
  QApplication::processEvents();
  dialog->aboutTab()->withdrawRow()->click();
  QApplication::processEvents();
  // A dialog is a top-level widget even when it has a parent, so it is looked for among those; the
  // visibility test passes over dialogs already closed.
  AppConfirmDialog* confirm = nullptr;
  for (QWidget* w : QApplication::topLevelWidgets())
    if (auto* c = qobject_cast<AppConfirmDialog*>(w); c && c->isVisible()) confirm = c;
  ASSERT_NE(confirm, nullptr);
  confirm->confirmButton()->click();
  QApplication::processEvents();
  EXPECT_FALSE(appRoot()->gate()->accepted());
  EXPECT_TRUE(windowClosed);
  AppPrefs reread(nullptr, test::appSupportDir());
  reread.load().waitForFinished();
  // Withdrawal is stored as an explicit false, and it is on disk by the time the window has
  // closed.
  EXPECT_EQ(reread.getBool(PrefKeys::privacyConsentAccepted), false);
  QFile::remove(test::appSupportDir() + "/ui_prefs.json");
  prefs.resetForTesting();
}
