// The loading state with one ticket per load, the loading overlay and the error banner.
#include "screen/open/loading_overlay.h"
#include "app/features/open/open_test_support.h"
#include "features/map/parts/map_panels_part.h"
#include "screen/open/map_opening.h"

#include <QLabel>
#include <QPushButton>

namespace terrakit::test {
namespace {

// Follows a load from its ticket to what the user sees. _beginFileLoading hands out a ticket, the
// loads object picks which running load is shown, and the overlay and error banner redraw from
// that state. A ticket carries its own cancel flag and has to be given back to _finishFileLoading,
// or its load counts as running. Time comes from the fixture's clock, so elapsed seconds are
// exact.
class LoadingState : public OpenFixture {
protected:
  MapLoadingOverlay* overlay() { return view->findChild<MapLoadingOverlay*>(); }
  MapErrorBanner* banner() { return view->findChild<MapErrorBanner*>(); }
};

// After the finish, the start time and the cancel button state are reset, while the name and the
// cancel request stay readable for whatever reports the outcome.
TEST_F(LoadingState, BeginClearsTheErrorAndFinishKeepsNameAndCancelFlag) {
  state().setState([&] { state().setErrorText(QStringLiteral("old")); });
  const auto t = state()._beginFileLoading("/data/roads.shp");
  EXPECT_FALSE(state().errorText());
  EXPECT_TRUE(state().loads().loading());
  EXPECT_EQ(state().loads().shownName(), "roads.shp");
  EXPECT_EQ(state().loads().shownStartedAt(), clock.nowMs());
  EXPECT_TRUE(state().loads().shownCancelable());
  state()._cancelCurrentLoad();
  state()._finishFileLoading(t);
  EXPECT_FALSE(state().loads().loading());
  EXPECT_FALSE(state().loads().shownCancelable());
  EXPECT_FALSE(state().loads().shownStartedAt());
  EXPECT_EQ(state().loads().shownName(), "roads.shp");
  EXPECT_TRUE(state().loads().shownCancelRequested());
  EXPECT_EQ(state()._fileLoadingState().title(), "正在加载文件");
}

// Two cases must leave no trace, neither flag nor toast: no load at all, and a running load begun
// with cancelable=false.
TEST_F(LoadingState, CancelOnlyActsOnACancelableRunningLoad) {
  state()._cancelCurrentLoad();  // nothing runs
  EXPECT_TRUE(state().panels().lastToast.isEmpty());
  const auto t = state()._beginFileLoading("/data/world.mbtiles", /*cancelable=*/false);
  state()._cancelCurrentLoad();
  EXPECT_FALSE(state().loads().shownCancelRequested());
  EXPECT_FALSE(t->cancelRequested());
  EXPECT_TRUE(state().panels().lastToast.isEmpty());
  state()._finishFileLoading(t);
}

// Cancel reaches only the load shown at that moment. Were the flag shared, starting b would either
// wipe a's request or cancel b from the start.
TEST_F(LoadingState, EachLoadKeepsItsOwnCancelAndTheOverlayStaysWhileAnyRuns) {
  const auto a = state()._beginFileLoading("/data/a.shp");
  state()._cancelCurrentLoad();
  EXPECT_TRUE(a->cancelRequested());
  const auto b = state()._beginFileLoading("/data/b.shp");
  // The overlay shows the newer load; the older one stays cancelled.
  EXPECT_EQ(state().loads().shownName(), "b.shp");
  EXPECT_FALSE(state().loads().shownCancelRequested());
  EXPECT_TRUE(a->cancelRequested());
  EXPECT_FALSE(b->cancelRequested());

  state()._finishFileLoading(b);
  EXPECT_TRUE(state().loads().loading());  // a still runs
  // With b gone the display falls back to a, and a's own cancel request comes back with it.
  EXPECT_EQ(state().loads().shownName(), "a.shp");
  EXPECT_TRUE(state().loads().shownCancelRequested());
  state()._finishFileLoading(a);
  EXPECT_FALSE(state().loads().loading());
}

TEST_F(LoadingState, OverlayFollowsTheLoadAndItsCancel) {
  ASSERT_NE(overlay(), nullptr);
  EXPECT_TRUE(overlay()->isHidden());
  const auto t = state()._beginFileLoading("/data/roads.shp");
  EXPECT_FALSE(overlay()->isHidden());
  EXPECT_EQ(overlay()->titleLabel()->text(), "正在加载 roads.shp");
  EXPECT_EQ(overlay()->elapsedLabel()->text(), "已用时 0s");
  // The seconds tick on their own, without any other state change.
  clock.advance(999);
  // Elapsed time is cut down to whole seconds: 999 ms still reads 0s, and one more millisecond
  // makes it 1s.
  EXPECT_EQ(overlay()->elapsedLabel()->text(), "已用时 0s");
  clock.advance(1);
  EXPECT_EQ(overlay()->elapsedLabel()->text(), "已用时 1s");
  clock.advance(1'000);
  EXPECT_EQ(overlay()->elapsedLabel()->text(), "已用时 2s");
  clock.advance(1'900);
  // An empty state change redraws the overlay between ticks. 999 + 1 + 1000 + 1900 ms is 3900 ms,
  // which reads 3s, not 4s.
  state().setState();
  EXPECT_EQ(overlay()->elapsedLabel()->text(), "已用时 3s");
  ASSERT_FALSE(overlay()->cancelButton()->isHidden());
  EXPECT_EQ(overlay()->cancelButton()->text(), "取消加载");

  overlay()->cancelButton()->click();
  // The click only marks the ticket. The overlay stays up with its cancelling title until the load
  // itself is finished below.
  EXPECT_TRUE(t->cancelRequested());
  EXPECT_EQ(overlay()->titleLabel()->text(), "正在取消加载…");
  EXPECT_TRUE(overlay()->cancelButton()->isHidden());
  EXPECT_EQ(state().panels().lastToast, "已取消加载，正在收尾…");

  state()._finishFileLoading(t);
  EXPECT_TRUE(overlay()->isHidden());
}

// The banner picks its form from the error text: one naming a .so file that was not found gets a
// title and advice in place of the raw message, and the next ordinary error must take that title
// away again.
TEST_F(LoadingState, ErrorBannerNamesMissingNativeFilesOnDark) {
  ASSERT_NE(banner(), nullptr);
  state().setState(
      [&] { state().setErrorText(QStringLiteral("load failed: libmivo.so not found")); });
  EXPECT_TRUE(banner()->showsNativeIssue());
  EXPECT_FALSE(banner()->titleLabel()->isHidden());
  EXPECT_EQ(banner()->titleLabel()->text(), "原生依赖缺失");
  EXPECT_EQ(banner()->textLabel()->text(),
            "缺少 libmivo.so。请确认安装包完整，或重新安装后再打开数据。");
  state().setState([&] { state().setErrorText(QStringLiteral("不支持的文件类型: .txt")); });
  EXPECT_FALSE(banner()->showsNativeIssue());
  EXPECT_TRUE(banner()->titleLabel()->isHidden());
}

TEST_F(LoadingState, ErrorBannerShowsTheTextAndItsCloseButtonClearsIt) {
  ASSERT_NE(banner(), nullptr);
  EXPECT_TRUE(banner()->isHidden());
  // An unsupported extension makes the load return false and leaves its message in the error text,
  // which is what brings up the banner.
  EXPECT_FALSE(await(loadPath(state(), "/data/readme.txt")));
  EXPECT_FALSE(banner()->isHidden());
  EXPECT_EQ(banner()->textLabel()->text(), "不支持的文件类型: .txt");
  banner()->closeButton()->click();
  EXPECT_FALSE(state().errorText());
  EXPECT_TRUE(banner()->isHidden());
}

}  // namespace
}  // namespace terrakit::test
