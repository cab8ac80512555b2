// The recent-files menu: its items and rows, the time format, and what a choice does.
#include "features/layer_panel/recent_files_menu.h"
#include "core/app_prefs.h"
#include "features/layers/recent_layers_store.h"
#include "features/map/map_empty_card.h"
#include "features/map/parts/map_panels_part.h"
#include "features/workbench/map_canvas.h"
#include "support/gdal_fixtures.h"
#include "support/map_view_fixture.h"
#include "support/open_dialog.h"
#include "support/test_env.h"
#include "support/wait.h"

#include <QAction>
#include <QApplication>
#include <QFile>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <QWidgetAction>

using namespace terrakit;
using terrakit::test::ShownMapViewFixture;

namespace {

// The name is taken from the path, so "/d/gone.tif" gives "gone.tif". The `exists` flag is simply
// stored; nothing here looks at the disk.
RecentFileEntry fileEntry(const QString& path, bool exists = true,
                          RecentLayerKind kind = RecentLayerKind::vector) {
  RecentFileEntry e;
  e.path = path;
  e.name = QFileInfo(path).fileName();
  e.kind = kind;
  e.lastOpenedAt = QDateTime(QDate(2024, 3, 7), QTime(14, 30));
  e.exists = exists;
  return e;
}

}  // namespace

// The current time is passed in, so the results do not depend on the clock or on the day of the
// run.
TEST(RecentFileTime, TodayShowsTheTimeAndOtherDaysTheDateToo) {
  const QDateTime now(QDate(2024, 3, 8), QTime(10, 0));
  struct Case {
    QDateTime time;
    const char* shown;
  };
  // Only a match of the whole date drops the date part: 2023-03-08 shares month and day with `now`
  // but still shows "3/8". The year is left out even then. Month and day are not padded, while
  // hours and minutes have two digits, and a later date follows the same rule.
  const Case cases[] = {
      {QDateTime(QDate(2024, 3, 8), QTime(9, 5)), "09:05"},
      {QDateTime(QDate(2024, 3, 7), QTime(14, 30)), "3/7 14:30"},
      {QDateTime(QDate(2024, 3, 7), QTime(23, 59)), "3/7 23:59"},
      {QDateTime(QDate(2023, 3, 8), QTime(0, 1)), "3/8 00:01"},  // last year, today's date
      {QDateTime(QDate(2024, 12, 25), QTime(8, 0)), "12/25 08:00"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(formatRecentFileTime(c.time, now), QString::fromUtf8(c.shown));
  }
  EXPECT_EQ(recentTwoDigits(7), QStringLiteral("07"));
  EXPECT_EQ(recentTwoDigits(12), QStringLiteral("12"));
}

// The hint carries no value, so there is nothing for a choice to act on even apart from its being
// disabled.
TEST(RecentFilesMenuEntries, EmptyListGivesOnlyTheDisabledHint) {
  const auto items = recentFilesMenuEntries({});
  ASSERT_EQ(items.size(), 1);
  EXPECT_EQ(items[0].key, QStringLiteral("recent_files_empty_menu_item"));
  EXPECT_EQ(items[0].text, QStringLiteral("暂无最近打开记录"));
  EXPECT_FALSE(items[0].enabled);
  EXPECT_EQ(items[0].height, 48);
  EXPECT_FALSE(items[0].value);
}

TEST(RecentFilesMenuEntries, FilesThenDividerThenClear) {
  // Two files give four entries: 0 and 1 are the files in the order given, 2 is the divider and 3
  // clears the list. The missing file keeps its place and its value and is only disabled.
  const auto items = recentFilesMenuEntries(
      {fileEntry("/d/a.shp"), fileEntry("/d/gone.tif", false, RecentLayerKind::raster)});
  ASSERT_EQ(items.size(), 4);
  EXPECT_TRUE(items[0].enabled);
  EXPECT_FALSE(items[1].enabled);
  EXPECT_EQ(items[1].value->entry->path, QStringLiteral("/d/gone.tif"));
  EXPECT_TRUE(items[2].divider);
  EXPECT_EQ(items[2].height, 1);
  EXPECT_EQ(items[3].text, QStringLiteral("清空记录"));
  EXPECT_TRUE(items[3].value->clear);

  // The rows are built directly from the item data, without a menu. A missing file changes the
  // path text alone; its name and kind read as usual.
  RecentFileMenuRow missing(*items[1].file);
  EXPECT_EQ(missing.kindText(), QStringLiteral("影像"));
  EXPECT_EQ(missing.pathText(), QStringLiteral("文件不存在：/d/gone.tif"));
  EXPECT_EQ(missing.nameText(), QStringLiteral("gone.tif"));
  EXPECT_EQ(missing.width(), 360);
  RecentFileMenuRow present(*items[0].file);
  EXPECT_EQ(present.pathText(), QStringLiteral("/d/a.shp"));
  EXPECT_EQ(present.kindText(), QStringLiteral("矢量"));
  EXPECT_EQ(recentFileKindLabel(RecentLayerKind::mbtiles), QStringLiteral("瓦片"));
}

namespace {

// The store is a single instance shared by all tests in the process, so it is emptied before and
// after each one. Menu choices arrive through the event loop, which is why the helpers wait for
// futures by processing events.
class RecentMenu : public ShownMapViewFixture {
protected:
  void SetUp() override {
    ShownMapViewFixture::SetUp();
    wait(RecentLayersStore::instance().clearFiles());
  }
  void TearDown() override {
    // A test that stops at a failed assertion can leave its menu open, so it is closed while the
    // view still exists.
    if (QWidget* popup = QApplication::activePopupWidget()) popup->close();
    wait(RecentLayersStore::instance().clearFiles());
    ShownMapViewFixture::TearDown();
    AppPrefs::instance().flush();
  }
  template <typename T>
  void wait(const QFuture<T>& f) {
    // qWaitFor() keeps handling events; blocking on the future would stall the GUI thread that the
    // menu needs. On a timeout the assertion leaves only this helper.
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.isFinished(); }, test::kHangGuardMs));
  }
  QMenu* waitForMenu() { return test::waitForPopupMenu(); }
  QWidget* anchor() { return view->canvas()->emptyCard()->recentFilesButton(); }
  // The file item of `path`.
  QAction* itemFor(QMenu* menu, const QString& path) {
    // Only widget actions whose widget is a RecentFileMenuRow can match, so the divider and the
    // clear item are passed over. The result is null when no row has the path, which choose() then
    // reports.
    for (QAction* a : menu->actions()) {
      auto* wa = qobject_cast<QWidgetAction*>(a);
      auto* row = wa ? qobject_cast<RecentFileMenuRow*>(wa->defaultWidget()) : nullptr;
      if (row && row->entry().path == path) return a;
    }
    return nullptr;
  }
  void choose(QMenu* menu, QAction* a) {
    ASSERT_TRUE(a);
    // QMenu also hides before it triggers the clicked action. The code under test therefore sees
    // the menu go first and must not take that alone for a dismissal. trigger() does nothing on a
    // disabled action.
    menu->hide();
    a->trigger();
  }

  test::TempDir dir;
};

}  // namespace

TEST_F(RecentMenu, EmptyStoreShowsOnlyTheHint) {
  auto f = showRecentFiles(state(), anchor());
  QMenu* menu = waitForMenu();
  ASSERT_TRUE(menu);
  ASSERT_EQ(menu->actions().size(), 1);
  EXPECT_EQ(menu->actions()[0]->objectName(), QStringLiteral("recent_files_empty_menu_item"));
  EXPECT_FALSE(menu->actions()[0]->isEnabled());
  // Under the button, 4 px down.
  EXPECT_EQ(menu->pos().y(), anchor()->mapToGlobal(QPoint(0, anchor()->height())).y() + 4);
  // The menu has to be closed before the wait, since nothing else here would end the pending
  // request.
  menu->close();
  wait(f);
}

TEST_F(RecentMenu, ChoicesReopenWarnOrClear) {
  const QString data = dir.file("squares.geojson");
  ASSERT_TRUE(test::writeSquares(data, "GeoJSON", {QStringLiteral("squares")}).isEmpty());
  const QString gone = dir.write(QStringLiteral("gone.geojson"), "{}");
  const QString later = dir.write(QStringLiteral("later.geojson"), "{}");
  // All three files exist while they are recorded, and each write is finished before the next
  // begins. `gone` is removed only afterwards, so its grey item shows that existence is checked
  // again after recording.
  for (const QString& p : {gone, later, data}) {
    RecentFileEntry e = fileEntry(p);
    e.lastOpenedAt = QDateTime::currentDateTime();
    wait(RecentLayersStore::instance().recordFile(e));
  }
  QFile::remove(gone);

  // A deleted file is greyed and cannot be chosen.
  auto f = showRecentFiles(state(), anchor());
  QMenu* menu = waitForMenu();
  ASSERT_TRUE(menu);
  ASSERT_TRUE(itemFor(menu, gone));
  EXPECT_FALSE(itemFor(menu, gone)->isEnabled());
  EXPECT_TRUE(itemFor(menu, data)->isEnabled());
  // A file deleted after the menu opened: a warning, nothing loaded.
  QFile::remove(later);
  // The item is still enabled because the file was there when the menu was built. The choice must
  // therefore check the disk once more.
  choose(menu, itemFor(menu, later));
  wait(f);
  EXPECT_EQ(state().panels().lastToast, QStringLiteral("文件不存在：later.geojson"));
  EXPECT_EQ(state().panels().lastToastKind, UserMessageKind::warning);
  EXPECT_TRUE(state().layers().isEmpty());

  f = showRecentFiles(state(), anchor());
  menu = waitForMenu();
  ASSERT_TRUE(menu);
  choose(menu, itemFor(menu, data));
  wait(f);
  // The layer is expected as soon as the future is finished, so that future has to cover the
  // loading and not just the choice in the menu.
  ASSERT_EQ(state().layers().size(), 1);
  EXPECT_EQ(state().layers()[0]->layer()->sourcePath, data);

  // The panel's own button now anchors it; the clear item empties the list.
  f = showRecentFiles(state(), view->canvas());
  menu = waitForMenu();
  ASSERT_TRUE(menu);
  // Relies on the clear item being the last entry, as the entries test above lays down.
  choose(menu, menu->actions().last());  // "清空记录"
  wait(f);
  EXPECT_EQ(state().panels().lastToast, QStringLiteral("已清空最近打开记录"));
  auto files = RecentLayersStore::instance().loadFiles();
  wait(files);
  EXPECT_TRUE(files.result().isEmpty());
}

TEST_F(RecentMenu, TheEmptyCardsButtonsAreWired) {
  view->canvas()->emptyCard()->recentFilesButton()->click();
  QMenu* menu = waitForMenu();
  ASSERT_TRUE(menu);
  menu->close();
  view->canvas()->emptyCard()->newLayerButton()->click();
  // The click hands back no future, so the test polls the layer list until the new layer appears.
  ASSERT_TRUE(QTest::qWaitFor([&] { return !state().layers().isEmpty(); }, test::kHangGuardMs));
  EXPECT_EQ(state().layers()[0]->name(), QStringLiteral("勾绘图层 1"));
}
