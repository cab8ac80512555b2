// Asking before a large file: continue, cancel, and switching the reminder off.
#include "features/map/parts/map_panels_part.h"
#include "features/open/large_file_dialog.h"
#include "open_test_support.h"
#include "screen/open/map_opening.h"

#include <QCheckBox>
#include <QFile>
#include <QLabel>
#include <QPushButton>

namespace terrakit::test {
namespace {

// Runs the path loader against a file over the size threshold and answers the question it raises.
// Each test keeps the future from loadPath, picks up the dialog while that load is pending,
// clicks, and then waits for the load to finish. The policy lives in the MapPreferences singleton,
// which the tests read back to see what an answer stored. SetUp writes the policy anew, so a
// reminder switched off by one test does not reach the next.
class LargeFileOpen : public OpenFixture {
protected:
  void SetUp() override {
    OpenFixture::SetUp();
    // A 1 MB threshold makes a 2 MB file large without writing gigabytes.
    MapPreferences::instance().setLargeFileOpenPolicy(
        LargeFileOpenPolicy::kDefault.copyWith(std::nullopt, /*desktopRasterThresholdMb=*/1));
    bigTif = dir.file("big.tif");
    QFile f(bigTif);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // Resizing gives the file a length but no raster content. Name and size are enough to raise
    // the question; a load that continues past it must fail in the raster loader.
    ASSERT_TRUE(f.resize(2 * 1024 * 1024));
  }
  // Asks the preferences on each call, so a check made after the dialog closes sees what the
  // answer stored.
  const LargeFileOpenPolicy& policy() {
    return MapPreferences::instance().largeFileOpenPolicy().value();
  }
  QString bigTif;
};

TEST_F(LargeFileOpen, DialogShowsTheWarningAndFileName) {
  // The load cannot be awaited here: it stays pending until the dialog is answered, and the answer
  // comes from this same thread.
  const QFuture<bool> loaded = loadPath(state(), bigTif);
  LargeFileDialog* dialog = waitForDialog<LargeFileDialog>();
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(dialog->titleLabel()->text(), "文件较大");
  EXPECT_EQ(dialog->messageLabel()->text(),
            "TIF 文件较大（约 2.0 MB），加载可能需要较长时间，请耐心等待。\n\n文件：big.tif\n\n"
            "是否继续加载？");
  EXPECT_EQ(dialog->dontRemindBox()->text(), "以后不再提醒大文件");
  EXPECT_FALSE(dialog->dontRemindBox()->isChecked());
  EXPECT_EQ(dialog->cancelButton()->text(), "取消");
  EXPECT_EQ(dialog->continueButton()->text(), "继续加载");
  // Answering ends the pending load, so neither it nor the dialog outlives the test.
  dialog->cancelButton()->click();
  ASSERT_TRUE(finishes(loaded));
}

TEST_F(LargeFileOpen, ContinueWithTheBoxTickedStopsFurtherReminders) {
  const QFuture<bool> loaded = loadPath(state(), bigTif);
  LargeFileDialog* dialog = waitForDialog<LargeFileDialog>();
  ASSERT_NE(dialog, nullptr);
  dialog->dontRemindBox()->click();
  dialog->continueButton()->click();
  // Just the end of the load is required, not success, because the file holds no raster.
  ASSERT_TRUE(finishes(loaded));
  EXPECT_FALSE(policy().confirmBeforeOpen);
  EXPECT_EQ(policy().desktopRasterThresholdMb, 1);  // the rest of the policy is kept
  // The load went on to the raster loader, which reads no raster from the file and says so.
  ASSERT_TRUE(state().errorText());
  EXPECT_TRUE(state().errorText()->contains(bigTif)) << state().errorText()->toStdString();

  // The next large file opens without asking.
  const QFuture<bool> again = loadPath(state(), bigTif);
  // Nobody clicks this time, so a load that still asked would never finish.
  ASSERT_TRUE(finishes(again));
  EXPECT_EQ(visibleDialog<LargeFileDialog>(), nullptr);
}

TEST_F(LargeFileOpen, CancelToastsAndLeavesEverythingAsItWas) {
  struct Case {
    bool tick;
  } cases[] = {{false}, {true}};
  // The second pass needs the first to have left the reminder on; otherwise no dialog would
  // appear.
  for (const auto& c : cases) {
    // An older error is planted so that a cancelled open which cleared or replaced it would show.
    state().setState([&] { state().setErrorText(QStringLiteral("earlier")); });
    const QFuture<bool> loaded = loadPath(state(), bigTif);
    LargeFileDialog* dialog = waitForDialog<LargeFileDialog>();
    ASSERT_NE(dialog, nullptr);
    if (c.tick) dialog->dontRemindBox()->click();
    dialog->cancelButton()->click();
    ASSERT_TRUE(finishes(loaded));
    EXPECT_FALSE(loaded.result());
    EXPECT_EQ(state().panels().lastToast, "已取消加载大文件。");
    EXPECT_EQ(state().panels().lastToastKind, UserMessageKind::info);
    // A ticked box counts only together with continue; cancelling discards it.
    EXPECT_TRUE(policy().confirmBeforeOpen) << c.tick;
    EXPECT_EQ(state().errorText(), "earlier");
    EXPECT_FALSE(state().loads().loading());
  }
}

TEST_F(LargeFileOpen, ClosingTheDialogOtherwiseCountsAsCancel) {
  const QFuture<bool> loaded = loadPath(state(), bigTif);
  LargeFileDialog* dialog = waitForDialog<LargeFileDialog>();
  ASSERT_NE(dialog, nullptr);
  dialog->dontRemindBox()->click();
  // Closes the window without either button, with the box ticked, so both the load and the tick
  // must be dropped.
  dialog->close();
  ASSERT_TRUE(finishes(loaded));
  EXPECT_FALSE(loaded.result());
  EXPECT_EQ(state().panels().lastToast, "已取消加载大文件。");
  EXPECT_TRUE(policy().confirmBeforeOpen);
}

}  // namespace
}  // namespace terrakit::test
