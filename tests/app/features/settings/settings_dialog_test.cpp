/*
 * Drives the settings dialog the way a user would and checks that each change reaches the stored
 * preferences, the live configuration objects and the widgets. Most tests open the dialog through
 * the shared fixture, click or type, let pending events run with settle(), and then compare. The
 * fixture lends the dialog pointers to its own members, so a test can change a value from either
 * side and watch the other follow. A few tests build a single tab directly, because they need to
 * supply their own service or manifest path.
 */
#include "features/settings/settings_dialog.h"

#include "core/update/app_update_services.h"
#include "core/widgets/app_busy_indicator.h"
#include "core/widgets/app_switch.h"
#include "features/layers/map_crs.h"
#include "features/layers/map_crs_picker.h"
#include "features/legal/public_document_dialog.h"
#include "features/settings/settings_about_tab.h"
#include "features/settings/settings_display_tabs.h"
#include "features/settings/settings_map_tab.h"
#include "features/settings/settings_permissions_tab.h"
#include "features/settings/settings_widgets.h"
#include "settings_test_support.h"
#include "support/wait.h"

#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QStackedWidget>
#include <QTabBar>
#include <QTest>

using namespace terrakit;
using namespace terrakit::test;

namespace {

// Supplies what the dialog needs beyond the base fixture. The dialog receives addresses of these
// members, so they have to stay alive while it is open.
struct DialogFixture : SettingsFixture {
  ValueNotifier<bool> gpuOn{true};
  WindowsUpdateService updates{AppUpdateStore(AppPrefs::instance())};
  int withdrawCalls = 0;

  // Passing false leaves the withdrawal callback unset, which is how the failure case of the
  // consent test is produced.
  SettingsDialog* open(bool withWithdraw = true) {
    SettingsDialogArgs args;
    args.updateService = &updates;
    args.gpuOn = &gpuOn;
    // A future that is already finished lets an exit request complete without ending the test
    // process.
    args.onRequestExit = [] { return QtFuture::makeReadyFuture(); };
    if (withWithdraw) {
      args.onWithdrawPrivacyConsent = [this] {
        ++withdrawCalls;
        return QtFuture::makeReadyFuture();
      };
    }
    args.fsConfig = &fs;
    args.mapPreferences = &mapPrefs;
    SettingsDialog* d = showMapSettingsDialog(context, std::move(args));
    // Lets the opening finish before the caller touches any widget.
    settle();
    return d;
  }
  static void click(QWidget* w) {
    // The trailing settle() means a caller sees the state after queued work has run. Tests that
    // look at an intermediate state call QTest::mouseClick themselves.
    QTest::mouseClick(w, Qt::LeftButton, {}, w->rect().center());
    settle();
  }
  template <typename T>
  static T* openDialogOf() {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (auto* d = qobject_cast<T*>(w); d && d->isVisible()) return d;
    return nullptr;
  }
};

}  // namespace

// ---- Frame ---------------------------------------------------------------------------------

TEST(SettingsDialogFrame, ContentSizeFollowsTheWindow) {
  // The heights fit the window height less 220, held between 260 and 520: 720 gives 500 and 560
  // gives 340, while 400 would give 180 and is raised to 260, and 1600 stops at 520.
  const struct {
    QSize window, content;
  } cases[] = {{{1280, 720}, {520, 500}},
               {{900, 560}, {520, 340}},
               {{370, 400}, {280, 260}},
               {{2560, 1600}, {520, 520}}};
  for (const auto& c : cases) EXPECT_EQ(SettingsDialog::contentSizeFor(c.window), c.content);
}

TEST(SettingsDialogFrame, NumericFieldWidthFollowsTheDensity) {
  EXPECT_EQ(settingsNumericFieldWidth(AppUiDensity::compact), 96);
  EXPECT_EQ(settingsNumericFieldWidth(AppUiDensity::standard), 104);
  EXPECT_EQ(settingsNumericFieldWidth(AppUiDensity::comfortable), 120);
}

TEST_F(DialogFixture, OpensSizedToTheWindowAndAlwaysStartsOnPermissions) {
  SettingsDialog* d = open();
  ASSERT_TRUE(d);
  EXPECT_EQ(d->contentSize(), QSize(520, 500));
  ASSERT_EQ(d->tabBar()->count(), 6);
  const QStringList labels{"权限", "地图", "渲染", "主题", "关于", "服务"};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(d->tabBar()->tabText(i), labels[i]);
  // Leaves the dialog on another tab, so that the check after reopening can tell a fresh start
  // from a remembered one.
  d->tabBar()->setCurrentIndex(3);
  EXPECT_EQ(d->pages()->currentIndex(), 3);

  // A click outside closes it; the next opening starts on 权限 again.
  QWidget* barrier = appModalBarrierOf(context->window());
  ASSERT_TRUE(barrier);
  // The barrier covers the window around the dialog, and a point 3 px from its corner is clear of
  // the centred content.
  QTest::mouseClick(barrier, Qt::LeftButton, {}, QPoint(3, 3));
  settle();
  EXPECT_FALSE(openDialogOf<SettingsDialog>());

  // The smaller window is set before reopening, so the second dialog must measure it again: 560 px
  // of height gives 340.
  showAt(QSize(900, 560));
  d = open();
  ASSERT_TRUE(d);
  EXPECT_EQ(d->tabBar()->currentIndex(), 0);
  EXPECT_EQ(d->pages()->currentIndex(), 0);
  EXPECT_EQ(d->contentSize(), QSize(520, 340));
  click(d->doneButton());
  EXPECT_FALSE(openDialogOf<SettingsDialog>());
}

// ---- 权限 ----------------------------------------------------------------------------------

TEST_F(DialogFixture, SandboxSwitchShowsTheWarningAndIsStored) {
  SettingsPermissionsTab* tab = open()->permissionsTab();
  // isVisibleTo asks whether the label would show if the tab did, so the answer does not depend on
  // which page is in front.
  EXPECT_FALSE(tab->sandboxWarning()->isVisibleTo(tab));
  click(tab->sandboxRow()->toggle());
  // The switch must reach both the live configuration and the stored preference, otherwise the
  // choice would be lost either now or at the next start.
  EXPECT_FALSE(fs.sandboxEnabled());
  EXPECT_EQ(prefs.getBool(PrefKeys::agentFsSandbox), false);
  EXPECT_TRUE(tab->sandboxWarning()->isVisibleTo(tab));
  EXPECT_EQ(tab->sandboxWarning()->text(), "文件访问沙箱已关闭，请确认当前环境可信。");

  // Reopening shows the stored state.
  click(openDialogOf<SettingsDialog>()->doneButton());
  // The earlier tab belonged to the dialog just closed, so the pointer has to be fetched again.
  tab = open()->permissionsTab();
  EXPECT_FALSE(tab->sandboxRow()->toggle()->isChecked());
  EXPECT_TRUE(tab->sandboxWarning()->isVisibleTo(tab));
  click(tab->sandboxRow()->toggle());
  EXPECT_TRUE(fs.sandboxEnabled());
  EXPECT_FALSE(tab->sandboxWarning()->isVisibleTo(tab));
}

TEST_F(DialogFixture, ScanLimitStoresClampedValuesAndIgnoresBadText) {
  SettingsPermissionsTab* tab = open()->permissionsTab();
  QLineEdit* field = tab->scanMaxField();
  EXPECT_EQ(field->text(), "300");
  EXPECT_EQ(field->width(), 96);  // 1280 × 720 resolves to the compact density

  field->selectAll();
  // There is no Enter key or focus change here, so the value is stored as the text changes.
  // Selecting first makes the typing replace the old 300.
  QTest::keyClicks(field, "250000");
  EXPECT_EQ(fs.maxScanEntries(), 100000);
  EXPECT_EQ(prefs.getInt(PrefKeys::agentFsScanMax), 100000);
  // Writing the clamped number back would disturb someone still typing, so the field and the
  // stored value may differ.
  EXPECT_EQ(field->text(), "250000");  // what was typed stays
  EXPECT_EQ(tab->scanMax(), 100000);

  // Neither the finished texts nor the prefixes typed on the way, such as the lone minus sign of
  // -5, are positive numbers, so the stored 100000 survives each keystroke.
  for (const char* bad : {"abc", "0", "-5", " "}) {
    field->selectAll();
    QTest::keyClicks(field, bad);
    EXPECT_EQ(fs.maxScanEntries(), 100000) << bad;
  }
  field->selectAll();
  QTest::keyClicks(field, " 42 ");
  // Surrounding spaces are ignored, so this text counts as 42.
  EXPECT_EQ(fs.maxScanEntries(), 42);
}

TEST_F(DialogFixture, FoldersAreAddedOnceThroughThePickerAndRevoked) {
  TempDir a, b;
  SettingsPermissionsTab* tab = open()->permissionsTab();
  EXPECT_EQ(tab->rootsHeading()->text(), "已授权目录（0）");
  ASSERT_TRUE(tab->emptyRootsLabel());
  EXPECT_EQ(tab->emptyRootsLabel()->text(), "尚无授权目录");

  // Cancelling the picker changes nothing.
  click(tab->addDirButton());
  EXPECT_EQ(picker.calls, 1);
  EXPECT_EQ(tab->rootsHeading()->text(), "已授权目录（0）");

  // Adding b before a shows that the list is sorted rather than kept in order of arrival, and the
  // repeated b must not create a third entry.
  for (const QString& dir : {b.path(), a.path(), b.path()}) {
    picker.nextDirectory = dir;
    click(tab->addDirButton());
  }
  EXPECT_EQ(tab->rootsHeading()->text(), "已授权目录（2）");
  // Roots are stored in normalised form, so the expected paths go through the same function before
  // sorting.
  QStringList sorted{AgentFsConfig::normalizePath(a.path()),
                     AgentFsConfig::normalizePath(b.path())};
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(tab->roots(), sorted);
  EXPECT_TRUE(fs.allows(a.path() + "/x.shp", PathPermission::overwriteFile));
  // The placeholder label is gone once there is a root, so the accessor returns null instead of a
  // hidden widget.
  EXPECT_FALSE(tab->emptyRootsLabel());

  ASSERT_EQ(tab->removeButtons().size(), 2);
  EXPECT_EQ(tab->removeButtons()[0]->toolTip(), "撤销授权");
  // Buttons follow the order of the roots, so the first one revokes sorted[0] and leaves
  // sorted[1].
  click(tab->removeButtons()[0]);
  EXPECT_EQ(tab->rootsHeading()->text(), "已授权目录（1）");
  EXPECT_EQ(tab->roots(), QStringList{sorted[1]});
  // Revoking must take away access as well as the row; even reading is refused now.
  EXPECT_FALSE(fs.allows(sorted[0] + "/x.shp", PathPermission::readFile));
}

// ---- 地图 ----------------------------------------------------------------------------------

TEST_F(DialogFixture, ThresholdFieldsStoreValidNumbersAndRefillOnReset) {
  SettingsMapTab* tab = open()->mapTab();
  ASSERT_EQ(tab->thresholdFields().size(), 4);
  QLineEdit* raster = tab->thresholdFields()[0]->field();
  EXPECT_EQ(tab->thresholdFields()[0]->objectName(), "large-file-threshold-桌面端 TIF/影像阈值");
  EXPECT_EQ(raster->text(), "1024");

  raster->selectAll();
  // The leading zero is dropped from the text, so the field ends as 300 and agrees with the stored
  // number.
  QTest::keyClicks(raster, "0300");
  EXPECT_EQ(mapPrefs.largeFileOpenPolicy().value().desktopRasterThresholdMb, 300);
  EXPECT_EQ(prefs.getInt(PrefKeys::largeFileDesktopRasterThresholdMb), 300);
  EXPECT_EQ(raster->text(), "300");

  // Letters are refused; clearing stores nothing and leaves the field empty.
  QTest::keyClicks(raster, "x");
  EXPECT_EQ(raster->text(), "300");
  QLineEdit* shp = tab->thresholdFields()[1]->field();
  shp->selectAll();
  QTest::keyClick(shp, Qt::Key_Backspace);
  EXPECT_EQ(shp->text(), "");
  // 300 is this field's default, so an emptied field has left the previous value in place.
  EXPECT_EQ(mapPrefs.largeFileOpenPolicy().value().desktopShapefileThresholdMb, 300);

  click(tab->confirmRow()->toggle());
  EXPECT_FALSE(mapPrefs.largeFileOpenPolicy().value().confirmBeforeOpen);

  click(tab->resetPolicyButton());
  // The reset covers the raster limit of 300 and the confirmation switch turned off above, and the
  // emptied field is filled again.
  EXPECT_EQ(mapPrefs.largeFileOpenPolicy().value(), LargeFileOpenPolicy::kDefault);
  const QStringList want{"1024", "300", "256", "100"};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(tab->thresholdFields()[i]->field()->text(), want[i]);
  EXPECT_TRUE(tab->confirmRow()->toggle()->isChecked());
}

TEST_F(DialogFixture, CrsModeRowsAndThePickerSetTheNewLayerSystem) {
  SettingsMapTab* tab = open()->mapTab();
  ASSERT_EQ(tab->crsModeRows().size(), 4);
  EXPECT_TRUE(tab->crsModeRows()[0]->isSelected());
  EXPECT_FALSE(tab->manualCrsRow()->isVisibleTo(tab));

  // Choosing "指定坐标系" only switches the mode; the code stays 4522.
  click(tab->crsModeRows()[3]);
  EXPECT_EQ(mapPrefs.newLayerCrsMode().value(), NewLayerCrsMode::manualEpsg);
  EXPECT_TRUE(tab->crsModeRows()[3]->isSelected());
  EXPECT_TRUE(tab->manualCrsRow()->isVisibleTo(tab));
  EXPECT_EQ(tab->manualCrsLabel()->text(), crsSpecForEpsg(4522).label);
  // The selected row called again stores the same value again.
  click(tab->crsModeRows()[3]->radio());
  EXPECT_TRUE(tab->crsModeRows()[3]->radio()->isChecked());

  click(tab->crsModeRows()[1]);
  EXPECT_EQ(mapPrefs.newLayerCrsMode().value(), NewLayerCrsMode::cgcs2000Auto);
  EXPECT_FALSE(tab->manualCrsRow()->isVisibleTo(tab));

  // Picking a system while another mode is on switches to manualEpsg too.
  tab->pickNewLayerCrs();
  settle();
  CrsPickerDialog* picker = openDialogOf<CrsPickerDialog>();
  ASSERT_TRUE(picker);
  EXPECT_EQ(picker->windowTitle(), "选择默认坐标系");
  QTest::keyClicks(picker->searchField(), "4326");
  ASSERT_FALSE(picker->shownRows().isEmpty());
  // Copied before the click, so the comparisons below do not depend on the picker's row list after
  // a choice has been made.
  const LayerCrsSpec want = picker->shownRows()[0].crs;
  QListWidget* list = picker->list();
  // Item views take mouse input on their viewport, and visualItemRect gives viewport coordinates,
  // so the click has to go there and not to the list itself.
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                    list->visualItemRect(list->item(0)).center());
  settle();
  EXPECT_EQ(mapPrefs.newLayerManualEpsg().value(), want.epsg);
  // The mode was cgcs2000Auto before the choice. Without this switch the picked code would be
  // stored but have no effect on new layers.
  EXPECT_EQ(mapPrefs.newLayerCrsMode().value(), NewLayerCrsMode::manualEpsg);
  EXPECT_EQ(tab->manualCrsLabel()->text(), crsSpecForEpsg(want.epsg).label);
  EXPECT_EQ(prefs.getString(PrefKeys::newLayerCrsMode), "manualEpsg");
}

TEST_F(DialogFixture, CrosshairColoursShowOnlyWhileItIsOn) {
  // The colour is set before the dialog opens and while the crosshair is off, so the rows must
  // pick it up from the preferences: red is row 1.
  mapPrefs.setMapCenterCrosshairColor("red");
  SettingsMapTab* tab = open()->mapTab();
  for (auto* row : tab->crosshairColorRows()) EXPECT_FALSE(row->isVisibleTo(tab));
  click(tab->crosshairRow()->toggle());
  EXPECT_TRUE(mapPrefs.mapCenterCrosshairEnabled().value());
  for (auto* row : tab->crosshairColorRows()) EXPECT_TRUE(row->isVisibleTo(tab));
  EXPECT_TRUE(tab->crosshairColorRows()[1]->isSelected());
  click(tab->crosshairColorRows()[0]);
  EXPECT_EQ(mapPrefs.mapCenterCrosshairColor().value(), "green");

  click(tab->rotationRow()->toggle());
  EXPECT_TRUE(mapPrefs.mapRotationLockedDefault().value());
  // A change from elsewhere shows at once.
  mapPrefs.setMapRotationLockedDefault(false);
  EXPECT_FALSE(tab->rotationRow()->toggle()->isChecked());
}

// ---- 渲染 and 主题 -------------------------------------------------------------------------

TEST_F(DialogFixture, GpuSwitchDrivesTheShellNotifier) {
  SettingsRenderTab* tab = open()->renderTab();
  EXPECT_EQ(tab->gpuRow()->descriptionText(), "矢量图层优先走原生 GPU 管线，适合大数据浏览。");
  click(tab->gpuRow()->toggle());
  // The dialog was given the address of this notifier, so the click changes the fixture's own
  // value.
  EXPECT_FALSE(gpuOn.value());
  EXPECT_EQ(tab->gpuRow()->descriptionText(), "当前使用 CPU 兜底绘制，适合排查渲染问题。");
  gpuOn.setValue(true);  // the status bar switching it back
  EXPECT_TRUE(tab->gpuRow()->toggle()->isChecked());
}

TEST_F(DialogFixture, RecommendedDisplayResetRestoresScaleDensityAndChatWidth) {
  setAppWorkbenchTheme(AppWorkbenchThemeId::b);
  SettingsThemeTab* tab = open()->themeTab();
  ASSERT_EQ(tab->textScaleButtons().size(), 4);
  EXPECT_EQ(tab->textScaleButtons()[3]->text(), "125%");
  click(tab->textScaleButtons()[3]);
  click(tab->densityRows()[1]);
  EXPECT_DOUBLE_EQ(appUiPreferences().textScale(), 1.25);
  EXPECT_EQ(appUiPreferences().densityMode(), AppUiDensityMode::compact);
  EXPECT_TRUE(tab->densityRows()[1]->isSelected());
  // The chat width is not edited on this tab. It is set away from its default here so that the
  // reset to 360 can be seen.
  AppPrefs::instance().set(PrefKeys::chatWidth, 480.0);

  click(tab->resetButton());
  // Button 1 is the normal size, matching the stored scale of 1.0 checked below.
  EXPECT_TRUE(tab->textScaleButtons()[1]->isChecked());
  EXPECT_FALSE(tab->textScaleButtons()[3]->isChecked());
  EXPECT_TRUE(tab->densityRows()[0]->isSelected());
  EXPECT_EQ(appUiPreferences().densityMode(), AppUiDensityMode::automatic);
  EXPECT_EQ(AppPrefs::instance().getDouble(PrefKeys::chatWidth), 360.0);
  EXPECT_EQ(AppPrefs::instance().getDouble(PrefKeys::contentScale), 1.0);
  EXPECT_EQ(lastToast(), "已恢复推荐显示设置。");
  EXPECT_EQ(lastToastKind(), AppToastKind::success);
  // The theme is not part of the reset.
  EXPECT_EQ(appWorkbenchTheme().value(), AppWorkbenchThemeId::b);
  EXPECT_TRUE(tab->themeRows()[1]->isSelected());
  EXPECT_TRUE(
      tab->densityRows()[0]->descriptionText().startsWith("按窗口大小自动连续调整，当前接近："));
  // Choosing row 0 proves that the theme rows still work after the reset, and it leaves the
  // app-wide theme at a.
  click(tab->themeRows()[0]);
  EXPECT_EQ(appWorkbenchTheme().value(), AppWorkbenchThemeId::a);
}

TEST_F(DialogFixture, FileAssociationButtonsAnswerThatRegistrationIsUnavailable) {
  SettingsThemeTab* tab = open()->themeTab();
  click(tab->registerButton());
  // The fixture supplies no association service, so pressing either button gives an error toast
  // with its own text.
  EXPECT_EQ(lastToast(), fileAssociationUnavailableText(true));
  EXPECT_EQ(lastToastKind(), AppToastKind::error);
  EXPECT_TRUE(tab->registerButton()->isEnabled());
  EXPECT_TRUE(tab->unregisterButton()->isEnabled());
  click(tab->unregisterButton());
  EXPECT_EQ(lastToast(), fileAssociationUnavailableText(false));
}

namespace {
// Holds its answer back: the future stays unfinished until the test completes pending, which keeps
// the tab in its busy state long enough to be examined.
class SlowAssociations : public FileAssociationService {
public:
  Completer<FileAssociationResult> pending;
  int calls = 0;
  QFuture<FileAssociationResult> registerAssociations() override {
    ++calls;
    return pending.future();
  }
};
}  // namespace

TEST_F(SettingsFixture, FileAssociationRunsOneActionAtATime) {
  SlowAssociations slow;
  // The tab is built without the dialog so that the slow service can be passed in.
  auto* tab = new SettingsThemeTab(&slow, context);
  tab->show();
  settle();
  QTest::mouseClick(tab->registerButton(), Qt::LeftButton);
  EXPECT_TRUE(tab->fileAssociationBusy());
  EXPECT_FALSE(tab->registerButton()->isEnabled());
  EXPECT_FALSE(tab->unregisterButton()->isEnabled());
  EXPECT_TRUE(tab->registerSpinner()->isVisibleTo(tab));
  // A disabled button would swallow a click, so the action is started directly to prove that the
  // busy state itself blocks a second run.
  tab->runFileAssociationAction([&slow] { return slow.registerAssociations(); });
  EXPECT_EQ(slow.calls, 1);  // the second press is ignored

  slow.pending.complete({true, QStringLiteral("已注册。")});
  // The result is handled on the event loop, so the buttons and the toast are checked after it has
  // run.
  settle();
  EXPECT_FALSE(tab->fileAssociationBusy());
  EXPECT_TRUE(tab->registerButton()->isEnabled());
  EXPECT_EQ(lastToast(), "已注册。");
  EXPECT_EQ(lastToastKind(), AppToastKind::success);

  // A throwing action reports the error and frees the buttons.
  tab->runFileAssociationAction(
      []() -> QFuture<FileAssociationResult> { throw std::runtime_error("拒绝访问"); });
  settle();
  EXPECT_EQ(lastToast(), "文件关联操作失败：拒绝访问");
  EXPECT_FALSE(tab->fileAssociationBusy());
  // The tab was given a pointer to the local service, so it is deleted before that service goes
  // out of scope.
  delete tab;
}

// ---- 关于 ----------------------------------------------------------------------------------

TEST_F(DialogFixture, UpdateCheckWithoutAServiceSaysItFailed) {
  SettingsAboutTab* tab = open()->aboutTab();
  EXPECT_EQ(tab->checkButton()->text(), "检查更新");
  // The fixture's click() would run the event loop and skip past the checking state, so the plain
  // mouse click is used here.
  QTest::mouseClick(tab->checkButton(), Qt::LeftButton);
  // The answer arrives on a later turn of the event loop.
  EXPECT_EQ(tab->checkButton()->text(), "检查中");
  EXPECT_FALSE(tab->checkButton()->isEnabled());
  EXPECT_EQ(tab->statusLabel()->text(), "正在检查更新...");
  settle();
  EXPECT_EQ(tab->checkButton()->text(), "检查更新");
  EXPECT_TRUE(tab->checkButton()->isEnabled());
  // No update service is configured: the check could not find out anything.
  EXPECT_FALSE(tab->statusLabel()->isVisibleTo(tab));
  EXPECT_TRUE(tab->errorLabel()->isVisibleTo(tab));
  EXPECT_EQ(tab->errorLabel()->text(),
            QStringLiteral("检查更新失败：") + QString::fromUtf8(kNoUpdateServiceText));
  // A failed check leaves no status at all. An empty status keeps the failure apart from an answer
  // of being up to date, so neither download nor install is offered.
  EXPECT_FALSE(tab->updateStatus().has_value());
  EXPECT_FALSE(tab->downloadButton()->isVisibleTo(tab));
  EXPECT_FALSE(tab->installButton()->isVisibleTo(tab));
}

// Linux builds name no other platform anywhere in the dialog (the update line, the association
// answers); the Windows variant keeps its own wording behind the update service.
TEST_F(DialogFixture, NoTextNamesWindowsOnLinux) {
#if defined(Q_OS_LINUX)
  SettingsDialog* d = open();
  QStringList texts;
  // findChildren searches the whole widget tree, so labels and buttons on pages that are not in
  // front are covered too.
  for (const QLabel* l : d->findChildren<QLabel*>()) texts << l->text();
  for (const QAbstractButton* b : d->findChildren<QAbstractButton*>()) texts << b->text();
  ASSERT_FALSE(texts.isEmpty());
  for (const QString& t : texts) EXPECT_FALSE(t.contains("Windows")) << t.toStdString();
  EXPECT_EQ(updateAutoCheckNote(), "启动时自动检查更新；也可以手动检查并下载最新版本。");
  // Toast text appears after an action and is not among the texts collected above, so it needs its
  // own check.
  click(d->themeTab()->registerButton());
  EXPECT_FALSE(lastToast().contains("Windows")) << lastToast().toStdString();
#else
  GTEST_SKIP() << "only Linux builds drop the platform's name";
#endif
}

TEST_F(SettingsFixture, VersionReadsFirstThenShowsTheManifestOrUnknown) {
  TempDir dir;
  const QString good = dir.write("manifest.yaml", "name: terrakit\nversion: 1.4.2+7\n");
  const struct {
    QString path;
    QString want;
  } cases[] = {{good, "1.4.2+7"}, {dir.file("missing.yaml"), "未知版本"}};
  for (const auto& c : cases) {
    auto* tab = new SettingsAboutTab({.manifestPath = c.path}, context);
    // The manifest may be read before this line runs. The placeholder is therefore checked just
    // when the final text has not arrived, which avoids a failure that depends on timing.
    if (tab->versionLabel()->text() != c.want) {
      EXPECT_EQ(tab->versionLabel()->text(), "读取中...");
    }
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return tab->versionLabel()->text() == c.want; }, test::kHangGuardMs));
    delete tab;
  }
}

TEST_F(DialogFixture, PublicDocumentsAreListedInOrderAndOpen) {
  SettingsAboutTab* tab = open()->aboutTab();
  const QStringList titles{"隐私政策", "用户服务协议", "个人信息收集清单", "第三方服务共享清单",
                           "应用权限使用说明"};
  ASSERT_EQ(tab->documentRows().size(), 5);
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(tab->documentRows()[i]->accessibleName(), titles[i]);
    // 44 px is the smallest row height accepted, which keeps the entries easy to hit.
    EXPECT_GE(tab->documentRows()[i]->minimumHeight(), 44);
  }
  // Page 4 is the about page, brought to the front before its row is clicked.
  openDialogOf<SettingsDialog>()->tabBar()->setCurrentIndex(4);
  settle();
  click(tab->documentRows()[1]);
  auto* doc = openDialogOf<PublicDocumentDialog>();
  ASSERT_TRUE(doc);
  EXPECT_EQ(doc->type(), PublicDocumentType::userServiceAgreement);
}

TEST_F(DialogFixture, WithdrawingConsentAsksFirstAndReportsFailure) {
  enum class Answer { cancel, confirm };
  const struct {
    bool withCallback;
    Answer answer;
    int wantCalls;
    QString wantToast;
  } cases[] = {{true, Answer::cancel, 0, ""},
               {true, Answer::confirm, 1, ""},
               {false, Answer::confirm, 0, "撤回失败，请重试。"}};
  for (const auto& c : cases) {
    // The rounds share one fixture, so the counter and the toasts are cleared to keep one round's
    // outcome out of the next.
    withdrawCalls = 0;
    toasts.dismissAll();
    settle();
    SettingsDialog* d = open(c.withCallback);
    d->tabBar()->setCurrentIndex(4);
    settle();
    click(d->aboutTab()->withdrawRow());
    auto* confirm = openDialogOf<AppConfirmDialog>();
    ASSERT_TRUE(confirm);
    EXPECT_EQ(confirm->options().title, "撤回隐私同意");
    EXPECT_EQ(confirm->options().confirmLabel, "撤回并退出");
    EXPECT_EQ(confirm->options().tone, AppFeedbackTone::danger);
    EXPECT_FALSE(confirm->options().barrierDismissible);
    EXPECT_EQ(confirm->options().impact, "当前未保存的操作不会自动保存，请先确认已保存重要工作。");
    // The callback runs, or the failure is reported, only after this answer. Cancelling has to
    // leave both the count and the toast untouched.
    click(c.answer == Answer::confirm ? confirm->confirmButton() : confirm->cancelButton());
    EXPECT_EQ(withdrawCalls, c.wantCalls);
    EXPECT_EQ(lastToast(), c.wantToast);
    // The settings dialog is still open after the question is answered, so it is closed here
    // before the next round opens another.
    click(d->doneButton());
  }
}

TEST_F(DialogFixture, AutomaticDensityNamesTheResolvedDensityAndThemesRestyleInPlace) {
  setAppUiDensityMode(AppUiDensityMode::automatic);
  showAt(QSize(3200, 1800));
  SettingsDialog* d = open();
  SettingsThemeTab* tab = d->themeTab();
  EXPECT_EQ(tab->densityRows()[0]->descriptionText(), "按窗口大小自动连续调整，当前接近：舒适");
  // This window resolves to the comfortable density, whose numeric fields are 120 px wide, against
  // 96 at 1280 × 720.
  EXPECT_EQ(d->permissionsTab()->scanMaxField()->width(), 120);

  // Choosing theme D from the open dialog recolours its rows at once.
  QObject::connect(&appWorkbenchTheme(), &AppWorkbenchThemeNotifier::changed, scope,
                   [this](AppWorkbenchThemeId id) { scope->setThemeId(id); });
  click(tab->themeRows()[3]);
  const AppWorkbenchTheme& dark = AppWorkbenchTheme::forId(AppWorkbenchThemeId::d);
  EXPECT_TRUE(tab->themeRows()[3]->isSelected());
  // The selected title uses the primary colour and the others the normal text colour, so checking
  // both rows shows that the whole list was restyled.
  EXPECT_TRUE(tab->themeRows()[3]->titleLabel()->styleSheet().contains(dark.primary.name()));
  EXPECT_TRUE(tab->themeRows()[0]->titleLabel()->styleSheet().contains(dark.textPrimary.name()));
  // The theme setting is app-wide, so it is put back to keep theme d from carrying over into later
  // tests.
  setAppWorkbenchTheme(AppWorkbenchThemeId::a);
}
