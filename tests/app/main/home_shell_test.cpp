/*
 * Builds real HomeShell windows and checks how sign-in, the chat panel, the theme, the stored
 * preferences, the title bar and the status bar act on one another. The tests drive a shell
 * through its bus of notifiers, through its public calls or through simulated mouse input, let
 * queued events run with settle(), and then read back widgets, counters and stored values.
 * Preferences, theme and service address are shared by the whole process, so the fixture resets
 * them around each test. Whatever a shell must read at start has to be set before it is made. Time
 * limits run on a manual clock that the tests advance themselves.
 */
#include "main/home_shell.h"
#include "core/app_clock.h"
#include "core/app_prefs.h"
#include "core/auth/auth_controller.h"
#include "core/auth/auth_store.h"
#include "core/msg_api/msg_api_config.h"
#include "core/theme/app_ui_metrics.h"
#include "core/theme/app_ui_scope.h"
#include "core/theme/app_workbench_theme.h"
#include "core/widgets/app_dialogs.h"
#include "core/widgets/app_vertical_resize_handle.h"
#include "features/ai_chat/ai_chat_panel.h"
#include "features/map/map_stats.h"
#include "features/settings/settings_dialog.h"
#include "features/status/status_bar.h"
#include "features/status/status_chips.h"
#include "features/workbench/map_view.h"
#include "main/title_bar.h"
#include "support/loopback_http_server.h"
#include "support/test_env.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QColorDialog>
#include <QDialog>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPromise>
#include <QPushButton>
#include <QScopeGuard>
#include <QTabBar>
#include <QTest>
#include <QToolButton>

#include <optional>

using namespace terrakit;

namespace {

// The phone number has eleven digits so that the account button's masked form, 138****5678, can be
// checked against it. The tokens are plain placeholders.
AuthSession signedInSession(const QString& nickname = QStringLiteral("alice")) {
  AuthSession s;
  s.accessToken = QStringLiteral("access");
  s.refreshToken = QStringLiteral("refresh");
  s.user.nickname = nickname;
  s.user.phone = QStringLiteral("13812345678");
  return s;
}

// Searches from the window and keeps visible dialogs alone, because a closed dialog can remain a
// child for a while and would spoil the counts.
QList<QDialog*> openDialogs(QWidget* shell, const QString& name) {
  QList<QDialog*> out;
  for (auto* d : shell->window()->findChildren<QDialog*>(name)) {
    if (d->isVisible()) out << d;
  }
  return out;
}

// Runs several passes because handling one event can post another. It does not wait for anything:
// work that depends on elapsed time may still be open when it returns.
void settle() {
  for (int i = 0; i < 5; ++i) QApplication::processEvents();
}

class HomeShellTest : public ::testing::Test {
protected:
  void SetUp() override {
    AppPrefs::instance().resetForTesting(_dir.path());
    AppPrefs::instance().load();
    // Theme `a` is the common starting point; the background test relies on it for its first
    // colour.
    appWorkbenchTheme().setValue(AppWorkbenchThemeId::a);
  }
  void TearDown() override {
    appWorkbenchTheme().setValue(AppWorkbenchThemeId::a);
    AppPrefs::instance().resetForTesting();
    // Undoes configureService() and any direct change of the address. The loopback server itself
    // goes later, with the fixture's members.
    MsgApiConfig::instance().baseUrl = _builtInBase;
  }

  // Names a loopback account service for the shells made from now on; the gates of exports
  // and captures only ask for sign-in where a service exists.
  void configureService() {
    _service.emplace();
    MsgApiConfig::instance().baseUrl = _service->baseUrl();
  }

  // Shows the shell and lets its first layout run, so geometry can be read at once. Preferences
  // and service address must be set before the call. The default width of 1400 leaves room for a
  // docked chat panel beside the map.
  std::unique_ptr<HomeShell> makeShell(QSize size = {1400, 800}) {
    auto shell = std::make_unique<HomeShell>(HomeShellArgs{});
    shell->resize(size);
    shell->show();
    settle();
    return shell;
  }

  test::TempDir _dir;
  // Captured at construction, before a test can change the address, so TearDown() has the original
  // to restore.
  const QString _builtInBase = MsgApiConfig::instance().baseUrl;
  std::optional<test::LoopbackHttpServer> _service;
};

}  // namespace

TEST_F(HomeShellTest, PromptWhileSignedOutOpensOneAccountDialogAndDropsThePrompt) {
  configureService();
  auto shell = makeShell();
  auto& bus = shell->bus();
  bus.aiPrompt.setValue(QStringLiteral("统计这个图层的面积"));
  // Checked before settle(): the shell takes the prompt and opens the dialog inside the setValue()
  // call, without help from the event loop.
  EXPECT_FALSE(bus.aiPrompt.value().has_value());
  EXPECT_TRUE(shell->loginDialogOpen());
  settle();
  EXPECT_EQ(openDialogs(shell.get(), "accountDialog").size(), 1);
  EXPECT_FALSE(shell->chatShown());
  // The signals are counters, so zero means that the refused prompt never asked the map to close
  // its layer panel.
  EXPECT_EQ(bus.closeLayerPanelSignal.value(), 0);

  // The assistant button twice and a screenshot: still one dialog, nothing else runs.
  shell->openChatOrPromptLogin();
  shell->openChatOrPromptLogin();
  shell->captureOrPromptLogin();
  settle();
  EXPECT_EQ(openDialogs(shell.get(), "accountDialog").size(), 1);
  EXPECT_EQ(bus.captureSignal.value(), 0);
  EXPECT_FALSE(shell->chatShown());

  // Once it closes, the next request opens it again.
  openDialogs(shell.get(), "accountDialog").first()->reject();
  settle();
  EXPECT_FALSE(shell->loginDialogOpen());
  shell->openChatOrPromptLogin();
  settle();
  EXPECT_EQ(openDialogs(shell.get(), "accountDialog").size(), 1);
  EXPECT_EQ(bus.openLayerPanelSignal.value(), 0);
}

TEST_F(HomeShellTest, PromptWhileSignedInShowsTheChatPanelWithThePrompt) {
  auto shell = makeShell();
  auto& bus = shell->bus();
  // Puts a session in place directly, so the test passes no dialog and needs no server.
  shell->auth()._setSession(signedInSession());
  const QString prompt = QStringLiteral("这个图层有多少要素？");
  bus.aiPrompt.setValue(prompt);
  EXPECT_TRUE(shell->chatShown());
  // The close signal is raised once as the panel opens, again before any queued event has run.
  EXPECT_EQ(bus.closeLayerPanelSignal.value(), 1);
  EXPECT_EQ(bus.aiPrompt.value(), prompt);  // left for the panel
  EXPECT_FALSE(shell->loginDialogOpen());
  settle();
  ASSERT_NE(shell->chatPanel(), nullptr);
  EXPECT_TRUE(shell->chatFrame()->isVisible());
  EXPECT_EQ(shell->chatPanel()->input()->toPlainText(), prompt);
  // The cursor stands behind the last character, so the user can go on typing after the prompt.
  EXPECT_EQ(shell->chatPanel()->input()->textCursor().position(), prompt.size());
  EXPECT_EQ(bus.aiPrompt.value(), prompt);  // the panel does not clear it either

  // The assistant button raises the close signal each time it opens the panel; the panel's
  // close button hides it and keeps its mode.
  shell->openChatOrPromptLogin();
  EXPECT_EQ(bus.closeLayerPanelSignal.value(), 2);
  shell->chatPanel()->closeButton()->click();
  settle();
  EXPECT_FALSE(shell->chatShown());
  EXPECT_FALSE(shell->chatFrame()->isVisible());
  EXPECT_TRUE(shell->chatDocked());

  // A screenshot while signed in raises the capture signal; an empty prompt does nothing.
  shell->captureOrPromptLogin();
  settle();
  EXPECT_EQ(bus.captureSignal.value(), 1);
  bus.aiPrompt.setValue(QString());
  // The panel was closed above, so an empty prompt that opened it would show up here.
  EXPECT_FALSE(shell->chatShown());
  EXPECT_EQ(bus.openLayerPanelSignal.value(), 0);
}

TEST_F(HomeShellTest, WithoutAnAccountServiceTheAssistantOpensAndItsLinkShowsTheServices) {
  // Skipped in builds with a built-in service address, since the case needs an installation that
  // has none.
  if (!MsgApiConfig::builtIn().baseUrl.trimmed().isEmpty()) GTEST_SKIP();
  MsgApiConfig::instance().baseUrl.clear();
  // The opener is set on the class, not on one shell, and would stay for later tests; the last
  // line of this test clears it.
  HomeShell::setSettingsOpener([](HomeShell* shell) { showMapSettingsDialog(shell, {}); });
  auto shell = makeShell();
  shell->openChatOrPromptLogin();
  settle();
  EXPECT_TRUE(shell->chatShown());
  EXPECT_FALSE(shell->loginDialogOpen());
  ASSERT_NE(shell->chatPanel(), nullptr);

  // The link of the missing-address answer opens the settings at the service addresses.
  ASSERT_TRUE(shell->chatPanel()->args().onOpenServiceSettings);
  shell->chatPanel()->args().onOpenServiceSettings();
  settle();
  SettingsDialog* dialog = nullptr;
  for (auto* d : shell->findChildren<SettingsDialog*>())
    if (d->isVisible()) dialog = d;
  ASSERT_NE(dialog, nullptr);
  // Being open is not enough: the dialog must have the services tab selected, since the link
  // exists to lead the user to the addresses.
  EXPECT_EQ(dialog->tabBar()->currentIndex(), SettingsDialog::kServicesTab);
  EXPECT_EQ(dialog->tabBar()->tabText(SettingsDialog::kServicesTab), QStringLiteral("服务"));
  dialog->reject();
  HomeShell::setSettingsOpener({});
}

TEST_F(HomeShellTest, ThemeChangeResetsTheMapBackgroundEvenAfterAPick) {
  auto shell = makeShell();
  auto& bg = shell->bus().mapBgColor;
  // Colours are compared as 0xAARRGGBB, so the leading FF also checks that the background is
  // opaque.
  EXPECT_EQ(bg.value().rgba(), 0xFFEAF3FFu);
  const struct {
    AppWorkbenchThemeId id;
    QRgb color;
  } cases[] = {
      {AppWorkbenchThemeId::b, 0xFFF1ECFF},
      {AppWorkbenchThemeId::c, 0xFFF2F4F5},
      {AppWorkbenchThemeId::d, 0xFF0C1828},
      {AppWorkbenchThemeId::a, 0xFFEAF3FF},
  };
  // Theme `a` comes last because the fixture already starts with it; reached from `d` it is a real
  // change. Magenta is written before each switch, so a colour left over from an earlier step
  // cannot pass for a reset.
  for (const auto& c : cases) {
    bg.setValue(QColor(Qt::magenta));  // a colour the user picked
    appWorkbenchTheme().setValue(c.id);
    EXPECT_EQ(bg.value().rgba(), c.color) << int(c.id);
  }
}

TEST_F(HomeShellTest, StoredChatWidthIsClampedAndTheDisplayResetRestoresTheDefault) {
  // The width is held between 280 and 720: 900 is cut to 720, 100 is raised to 280, and 500 passes
  // unchanged.
  const struct {
    double stored;
    double used;
  } cases[] = {{900, 720}, {100, 280}, {500, 500}};
  for (const auto& c : cases) {
    AppPrefs::instance().set(QStringLiteral("chatWidth"), Json(c.stored));
    auto shell = makeShell();
    EXPECT_DOUBLE_EQ(shell->chatWidth(), c.used);
    EXPECT_TRUE(shell->chatWidthSet());
    // Reading never rewrites the stored value.
    EXPECT_EQ(AppPrefs::instance().getDouble(QStringLiteral("chatWidth")), c.stored);
  }
  auto shell = makeShell();
  // The last stored width is 500, and the reset must reach the shell that is already open: its
  // width goes to 360. The width still counts as set afterwards, unlike in a shell that never had
  // one stored.
  resetAppUiPreferences();
  EXPECT_DOUBLE_EQ(shell->chatWidth(), 360);
  EXPECT_TRUE(shell->chatWidthSet());
}

TEST_F(HomeShellTest, WithoutAStoredWidthTheMetricsDefaultIsUsed) {
  auto shell = makeShell();
  EXPECT_FALSE(shell->chatWidthSet());
  shell->auth()._setSession(signedInSession());
  shell->openChatOrPromptLogin();
  settle();
  EXPECT_EQ(shell->chatPlacement().mode, ChatPlacementMode::docked);
  // With nothing stored the width comes from the metrics, and that alone does not mark it as set.
  EXPECT_DOUBLE_EQ(shell->chatPlacement().panelWidth, AppUiMetrics::standard().chatPanelWidth);
}

TEST_F(HomeShellTest, DockedPanelResizesByItsHandleAndStoresTheWidth) {
  auto shell = makeShell({1400, 800});
  shell->auth()._setSession(signedInSession());
  shell->openChatOrPromptLogin();
  settle();
  const auto& placement = shell->chatPlacement();
  ASSERT_EQ(placement.mode, ChatPlacementMode::docked);
  EXPECT_EQ(shell->chatFrame()->objectName(), "chat_panel_docked");
  auto* handle = shell->chatResizeHandle();
  ASSERT_TRUE(handle->isVisible());
  // The widths add up to the window: map 1030, handle 10, panel 360, together 1400. So the handle
  // starts at x = 1030 and the panel at x = 1040.
  EXPECT_EQ(handle->geometry(), QRect(1400 - 360 - 10, 0, 10, shell->chatArea()->height()));
  EXPECT_EQ(shell->chatFrame()->geometry(), QRect(1040, 0, 360, shell->chatArea()->height()));
  EXPECT_EQ(shell->mapView()->width(), 1030);

  // The store's debounce runs on a manual clock, so a slow machine cannot flush it early.
  ManualClock clock;
  // Installed before the drag, because the drag is what starts the debounce. The guard is declared
  // after the clock and so runs before the clock is destroyed, also when an assertion leaves the
  // test early.
  AppClock::setCurrent(&clock);
  const auto restoreClock = qScopeGuard([] { AppClock::setCurrent(nullptr); });

  // Dragging 40 to the left widens the panel by 40 and stores it.
  const QPoint grip(5, handle->height() / 2);
  QTest::mousePress(handle, Qt::LeftButton, {}, grip);
  QTest::mouseMove(handle, grip + QPoint(-20, 0));
  QTest::mouseMove(handle, grip + QPoint(-40, 0));
  QTest::mouseRelease(handle, Qt::LeftButton, {}, grip + QPoint(-40, 0));
  settle();
  EXPECT_DOUBLE_EQ(shell->chatWidth(), 400);
  // The new value can be read from the preferences at once, although its write to disk is still
  // pending. Advancing the clock by the debounce time lets that write happen.
  EXPECT_EQ(AppPrefs::instance().getDouble(QStringLiteral("chatWidth")), 400.0);
  EXPECT_TRUE(AppPrefs::instance().hasPendingWrite());  // debounced
  EXPECT_EQ(shell->chatFrame()->width(), 400);
  clock.advance(AppPrefs::kDebounceMs);
  EXPECT_FALSE(AppPrefs::instance().hasPendingWrite());

  // A double click returns to the default width and stores it.
  QTest::mouseDClick(shell->chatResizeHandle(), Qt::LeftButton, {},
                     QPoint(5, handle->height() / 2));
  settle();
  EXPECT_DOUBLE_EQ(shell->chatWidth(), 360);
  EXPECT_EQ(AppPrefs::instance().getDouble(QStringLiteral("chatWidth")), 360.0);
}

TEST_F(HomeShellTest, NarrowAreasLayThePanelOverTheMap) {
  // 720 is the largest width the clamp lets through, so whatever reduces it further in this test
  // comes from the window's size.
  AppPrefs::instance().set(QStringLiteral("chatWidth"), Json(720));
  auto shell = makeShell({900, 700});
  shell->auth()._setSession(signedInSession());
  shell->openChatOrPromptLogin();
  settle();
  // 900 wide: the docked limit is 700, so the stored 720 is used as 700 while the stored value
  // stays; the map would keep less than its minimum, so the panel lies over it (≤ 460).
  EXPECT_DOUBLE_EQ(shell->chatPlacement().dockedLimit, 700);
  // The placement still reports the docked width of 700 while the frame below is 460 wide: the
  // overlay has its own cap and does not overwrite the width used for docking.
  EXPECT_DOUBLE_EQ(shell->chatPlacement().panelWidth, 700);
  EXPECT_EQ(AppPrefs::instance().getDouble(QStringLiteral("chatWidth")), 720.0);
  EXPECT_EQ(shell->chatPlacement().mode, ChatPlacementMode::overlay);
  EXPECT_EQ(shell->chatFrame()->objectName(), "chat_panel_overlay");
  EXPECT_EQ(shell->chatFrame()->width(), 460);
  // An overlay takes no room from the map, which keeps the full 900, and there is no border to
  // drag, so the handle is hidden.
  EXPECT_EQ(shell->mapView()->width(), 900);
  EXPECT_FALSE(shell->chatResizeHandle()->isVisible());

  shell->resize(400, 700);
  settle();
  // At 400 the area is narrower than the overlay's cap of 460, so the panel fills it from edge to
  // edge.
  EXPECT_EQ(shell->chatFrame()->geometry(), QRect(0, 0, 400, shell->chatArea()->height()));
}

TEST_F(HomeShellTest, FloatingCardMovesAndResizesInsideTheArea) {
  auto shell = makeShell({1200, 800});
  shell->auth()._setSession(signedInSession());
  shell->openChatOrPromptLogin();
  settle();
  // The toggle's text names the mode it leads to, not the current one, so it changes with each
  // switch.
  EXPECT_EQ(shell->chatPanel()->dockToggle()->text(), "浮动窗口");
  shell->chatPanel()->dockToggle()->trigger();
  settle();
  ASSERT_EQ(shell->chatPlacement().mode, ChatPlacementMode::floating);
  EXPECT_EQ(shell->chatFrame()->objectName(), "chat_panel_floating");
  EXPECT_EQ(shell->chatPanel()->dockToggle()->text(), "停靠到右侧");
  EXPECT_FALSE(shell->chatPanel()->args().docked);
  const QSize area = shell->chatArea()->size();
  // The card starts in the top right corner with a margin of 24. In an area 1200 wide, x is 1200 -
  // 380 - 24 = 796. The map gets the whole area back because the card floats above it.
  EXPECT_EQ(shell->chatFrame()->geometry(), QRect(area.width() - 380 - 24, 24, 380, 560));
  EXPECT_EQ(shell->mapView()->geometry(), QRect(QPoint(0, 0), area));

  // Dragging the header far beyond the corner keeps the card inside.
  auto* header = shell->chatPanel()->header();
  QTest::mousePress(header, Qt::LeftButton, {}, QPoint(40, 10));
  // An offset of 2000 is larger than the area both ways, so the right and bottom limits are tested
  // in one drag. The size must stay 380 × 560; only the position is clamped.
  QTest::mouseMove(header, QPoint(40 + 2000, 10 + 2000));
  QTest::mouseRelease(header, Qt::LeftButton, {}, QPoint(40 + 2000, 10 + 2000));
  settle();
  EXPECT_EQ(shell->chatFrame()->geometry(),
            QRect(area.width() - 380, area.height() - 560, 380, 560));

  // Resizing by an offset; never below 300 × 320.
  shell->resizeFloatingChat(QPointF(-500, -500));
  settle();
  // From 380 × 560 the offset would give -120 × 60, so both sides stop at their minimum.
  EXPECT_DOUBLE_EQ(shell->floatingChatWidth(), 300);
  EXPECT_DOUBLE_EQ(shell->floatingChatHeight(), 320);

  // A smaller window moves the card back inside.
  shell->resizeFloatingChat(QPointF(600, 600));
  // The card was just asked to grow by 600 both ways, which makes it too large for the smaller
  // window. The checks leave its exact size open: it must lie inside the area and keep at least
  // 300 × 320.
  shell->resize(900, 560);
  settle();
  const QRect inside(QPoint(0, 0), shell->chatArea()->size());
  EXPECT_TRUE(inside.contains(shell->chatFrame()->geometry()));
  EXPECT_GE(shell->chatFrame()->width(), 300);
  EXPECT_GE(shell->chatFrame()->height(), 320);

  // Docking again keeps the docked width.
  shell->chatPanel()->dockToggle()->trigger();
  settle();
  EXPECT_TRUE(shell->chatDocked());
  EXPECT_TRUE(shell->chatPanel()->args().docked);
}

TEST_F(HomeShellTest, StartsSignedInFromTheStoredSession) {
  // With a service configured the refresh would leave this machine.
  if (!MsgApiConfig::builtIn().baseUrl.trimmed().isEmpty()) GTEST_SKIP();
  // Waits for the save to finish, because the shell looks for a stored session when it starts.
  AuthStore::instance().saveSession(signedInSession(QStringLiteral("测绘员"))).waitForFinished();
  // The preference holds a marker that refers to the session, not the tokens or the user.
  ASSERT_EQ(AppPrefs::instance().getString(QStringLiteral("auth.session.v1")),
            QStringLiteral("auth-session-keyring-v1:account-session"));
  auto shell = makeShell();
  // No service to refresh with: the stored login stays.
  EXPECT_EQ(shell->auth().status(), AuthStatus::signedIn);
  auto* button = shell->titleBar()->accountButton();
  EXPECT_EQ(button->info().name, "测绘员");
  // The middle four digits of 13812345678 are hidden; the first three and last four stay readable.
  EXPECT_EQ(button->info().subtitle, "138****5678");
  EXPECT_TRUE(button->signedIn());
  // Removes the saved session so that a later shell does not start signed in.
  AuthStore::instance().clearSession().waitForFinished();
}

TEST_F(HomeShellTest, AccountMenuFollowsTheSessionAndSignOutAsksFirst) {
  auto shell = makeShell();
  auto* button = shell->titleBar()->accountButton();
  EXPECT_EQ(button->info().name, "未登录");
  EXPECT_FALSE(button->signedIn());

  shell->auth()._setSession(signedInSession(QStringLiteral("测绘员")));
  settle();
  EXPECT_EQ(button->info().name, "测绘员");
  EXPECT_EQ(button->info().subtitle, "138****5678");
  EXPECT_TRUE(button->signedIn());

  // Cancelling the confirmation keeps the session.
  shell->confirmSignOut();
  settle();
  // This search also returns hidden dialogs, so a count of exactly one shows that a single
  // confirmation was made.
  auto confirms = shell->window()->findChildren<AppConfirmDialog*>();
  ASSERT_EQ(confirms.size(), 1);
  EXPECT_EQ(confirms.first()->options().title, "退出登录");
  EXPECT_EQ(confirms.first()->options().message, "确定要退出当前账号吗？");
  EXPECT_EQ(confirms.first()->options().tone, AppFeedbackTone::danger);
  confirms.first()->cancelButton()->click();
  settle();
  EXPECT_TRUE(shell->auth().isSignedIn());

  shell->confirmSignOut();
  settle();
  confirms = shell->window()->findChildren<AppConfirmDialog*>();
  // The cancelled dialog may still be among the children, so the list is checked for not being
  // empty and its last entry, the newest, is used.
  ASSERT_FALSE(confirms.isEmpty());
  confirms.last()->confirmButton()->click();
  settle();
  EXPECT_FALSE(shell->auth().isSignedIn());
  // Signing out must also empty the stored entry; otherwise the next start could find a session
  // again.
  EXPECT_EQ(AppPrefs::instance().getString(QStringLiteral("auth.session.v1")), QString());
  EXPECT_EQ(button->info().name, "未登录");

  // Feedback after the session is gone opens the account dialog instead.
  shell->showFeedbackDialog();
  settle();
  EXPECT_EQ(openDialogs(shell.get(), "accountDialog").size(), 1);
  EXPECT_TRUE(openDialogs(shell.get(), "feedbackDialog").isEmpty());
}

TEST_F(HomeShellTest, MapViewGetsTheBusAndTheRotationPreference) {
  configureService();
  HomeShellArgs args;
  args.initialPaths = {QStringLiteral("/data/a.shp")};
  // This shell is never shown: the test reads the parameters meant for the map view and calls
  // their callbacks itself.
  HomeShell shell(args);
  auto p = shell.mapViewParams();
  auto& bus = shell.bus();
  // Addresses are compared, not values: the map view must work on the shell's own notifiers, or
  // changes on one side would not reach the other. The pointers hold only as long as the shell's
  // bus.
  EXPECT_EQ(p.stats, &bus.stats);
  EXPECT_EQ(p.aiPrompt, &bus.aiPrompt);
  EXPECT_EQ(p.closeLayerPanelSignal, &bus.closeLayerPanelSignal);
  EXPECT_EQ(p.titleToolbar, &bus.titleToolbar);
  EXPECT_EQ(p.unsavedWork, &bus.unsavedWork);
  // The rotation lock comes from the shared map preferences and not from the bus, so it outlives
  // the shell. The test therefore puts the earlier value back at its end.
  EXPECT_EQ(p.rotationLocked, &MapPreferences::instance().mapRotationLockedDefault());
  EXPECT_EQ(p.initialPaths, args.initialPaths);
  ASSERT_TRUE(p.onPanelDrawerChanged && p.onRotationLockedChanged && p.requireExportPermission);
  p.onPanelDrawerChanged(true);
  EXPECT_TRUE(shell.layerPanelOpen());
  // With a service, the export gate answers false and asks for sign-in while signed out.
  auto allowed = p.requireExportPermission();
  // A refusal is known at once. Asserting that the future has finished keeps result() from
  // blocking the test.
  ASSERT_TRUE(allowed.isFinished());
  EXPECT_FALSE(allowed.result());
  EXPECT_TRUE(shell.loginDialogOpen());
  const bool before = MapPreferences::instance().mapRotationLockedDefault().value();
  p.onRotationLockedChanged(!before);
  EXPECT_EQ(MapPreferences::instance().mapRotationLockedDefault().value(), !before);
  p.onRotationLockedChanged(before);
}

TEST_F(HomeShellTest, TitleBarTrayShowsTheMapToolbarUntilTheShellGoes) {
  auto shell = makeShell();
  QWidget* bar = shell->bus().titleToolbar.value();
  ASSERT_NE(bar, nullptr);
  EXPECT_EQ(bar->objectName(), "toolbar_workbench");
  EXPECT_TRUE(shell->titleBar()->toolbarTray()->isAncestorOf(bar));
  // The map view clears the tray on its way out, while the shell's bus is still there.
  QPointer<QWidget> guard(bar);
  shell.reset();
  // No event loop is running here to deliver deferred deletions, so they are sent by hand before
  // the guard is read. The guard turns null once the toolbar is really destroyed.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(guard.isNull());
}

TEST_F(HomeShellTest, StatusBarUnderTheMapShowsItsFiguresAndDrivesTheBus) {
  auto shell = makeShell();
  auto& bus = shell->bus();
  StatusBar* bar = shell->statusBar();
  ASSERT_NE(bar, nullptr);
  // Under the map, full width.
  MapView* map = shell->mapView();
  // Both points are mapped into the shell's coordinates, since the two widgets may have different
  // parents. The bar's top must not lie above the map's bottom edge.
  EXPECT_GE(bar->mapTo(shell.get(), QPoint(0, 0)).y(),
            map->mapTo(shell.get(), QPoint(0, map->height())).y());
  EXPECT_EQ(bar->width(), shell->width());
  EXPECT_EQ(bar->height(), qRound(uiMetrics(bar).statusBarHeight));

  MapStats s;
  s.layerCount = 2;
  s.totalFeatures = 7;
  bus.stats.setValue(s);
  // Read without settle(): setting the statistics updates the text within the call.
  EXPECT_EQ(bar->countsText()->text(), QStringLiteral("图层 2 · 要素 7"));

  int fits = 0, picks = 0;
  QObject::connect(&bus.fitAllSignal, &NotifierBase::changed, [&] { ++fits; });
  QObject::connect(&bus.pickBgSignal, &NotifierBase::changed, [&] { ++picks; });
  // The chips do not touch the map themselves; each raises its signal on the bus once for the
  // listener to act on.
  bar->fitAllChip()->click();
  bar->backgroundChip()->click();
  EXPECT_EQ(fits, 1);
  EXPECT_EQ(picks, 1);
  bar->markerChip()->click();
  EXPECT_TRUE(bus.markerMode.value());
  // Marker mode is switched off again and any colour dialog opened by the background chip is
  // dismissed, so nothing stays open when the shell goes.
  bus.markerMode.setValue(false);
  for (auto* d : shell->findChildren<QColorDialog*>()) d->reject();
}

namespace {

// A support client whose records complete only when the test says so.
class PendingSupportClient : public MsgApiSupportClient {
public:
  PendingSupportClient() : MsgApiSupportClient({}, {}, {}, nullptr) {}
  // Records the status and returns a future that stays open until the test finishes its promise.
  // The promise is shared with `pending`, so it outlives this call and can be answered or failed
  // later.
  QFuture<std::optional<qint64>> reportAppLog(AppLogStatus status) override {
    statuses << status;
    auto p = std::make_shared<QPromise<std::optional<qint64>>>();
    p->start();
    pending << p;
    return p->future();
  }
  QList<AppLogStatus> statuses;
  QList<std::shared_ptr<QPromise<std::optional<qint64>>>> pending;
};

}  // namespace

TEST_F(HomeShellTest, UsageRecordsAreSentAtStartAndWaitedForAtMostTwoSeconds) {
  // Clock and client are declared outside the inner block so that both outlive the shell, which
  // holds the client by pointer.
  ManualClock clock;
  AppClock::setCurrent(&clock);
  PendingSupportClient client;
  HomeShellArgs args;
  args.supportClient = &client;
  {
    HomeShell shell(args);
    // Constructing the shell is enough to send the startup record; it is not shown first.
    ASSERT_EQ(client.statuses, QList<AppLogStatus>{AppLogStatus::startup});

    // A record that never answers releases its caller after two seconds.
    auto exit = shell.reportAppLog(AppLogStatus::exit);
    // Tests the limit on both sides: at 1999 ms the caller still waits, and one more millisecond,
    // 2000 in all, releases it although the client has not answered.
    clock.advance(1999);
    settle();
    EXPECT_FALSE(exit.isFinished());
    clock.advance(1);
    EXPECT_TRUE(exit.isFinished());

    // An answer (here a failure) before the limit ends the wait at once, without an error.
    auto again = shell.reportAppLog(AppLogStatus::exit);
    // The list now holds startup, the first exit and this second exit, so last() is the record
    // being waited for. The exception is stored first and finish() then completes the future.
    client.pending.last()->setException(std::make_exception_ptr(std::runtime_error("offline")));
    client.pending.last()->finish();
    settle();
    EXPECT_TRUE(again.isFinished());
    EXPECT_NO_THROW(again.waitForFinished());
    // Goes well past the two-second limit of the record already answered, so a timeout left over
    // from it would run here, while the shell still exists.
    clock.advance(5000);
  }
  // The open records are completed after the shell is gone, so a late answer must not depend on
  // it. Finishing the last one a second time has no effect.
  for (auto& p : client.pending) p->finish();
  AppClock::setCurrent(nullptr);
}
