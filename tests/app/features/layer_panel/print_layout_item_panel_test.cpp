// The layout tab of the layer panel: one row per page item in stacking order, and each row's
// commands acting on the map's page.
#include "features/layout/print_layout_item_panel.h"
#include "core/app_prefs.h"
#include "core/theme/app_ui_scope.h"
#include "features/layer_panel/layer_panel.h"
#include "features/map/parts/map_print_part.h"
#include "support/map_view_fixture.h"
#include "support/test_env.h"

#include <QLabel>
#include <QTest>
#include <QToolButton>

using namespace terrakit;

namespace {

// Every test starts from a shown map view holding one vector layer and a LayerPanel already on the
// layout tab. The tests press row buttons on the panel and then read the outcome from the page
// behind print(), so they check that a command reached the page and not only the widgets.
class PrintLayoutItemPanelTest : public test::MapViewFixture {
protected:
  void SetUp() override {
    // Set before the base SetUp() so that the flag is in place while the base fixture does its
    // work.
    withLayerPanel = true;
    MapViewFixture::SetUp();
    AppPrefs::instance().resetForTesting(prefsDir.path());
    state().camera().setViewSize(QSizeF(800, 600));
    panel = std::make_unique<LayerPanel>(state());
    panel->resize(288, 900);
    panel->show();
    addVector(QStringLiteral("a"), 0, 0, 0.02, 0.02);
    print()._ensurePrintLayoutDecorations();
    // A failed assertion here makes GoogleTest skip the test body, so the tests can rely on the
    // layout tab being current; TearDown() still runs.
    ASSERT_TRUE(print()._printLayoutMode);
    ASSERT_EQ(state().panelLayout().tab, LayerPanelTab::layout);
    refresh();
  }
  void TearDown() override {
    // The panel was built on state(), so it has to go before the base fixture takes its own things
    // down.
    panel.reset();
    MapViewFixture::TearDown();
    AppPrefs::instance().resetForTesting();
  }
  void refresh() {
    panel->refresh();
    // processEvents() does not deliver DeferredDelete events, so they are sent by hand. Otherwise
    // a row given to deleteLater() would remain a child of the panel and findChild() could still
    // return it. Several rounds let events posted by one round be handled in the next.
    for (int i = 0; i < 3; ++i) {
      QCoreApplication::processEvents();
      QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
  }
  MapPrintPart& print() { return state().print(); }
  PrintLayoutItemPanel* items() { return panel->layoutItemPanel(); }
  QToolButton* button(const char* kind, const QString& id) {
    return panel->findChild<QToolButton*>(QStringLiteral("layout_") + QLatin1String(kind) + u'_' +
                                          id);
  }
  // Clicks a row button and lets the panel catch up.
  void press(const char* kind, const QString& id) {
    QToolButton* b = button(kind, id);
    // The assertion leaves only press(), not the calling test, which goes on with the failure
    // recorded.
    ASSERT_TRUE(b) << kind << ' ' << id.toStdString();
    b->click();
    refresh();
  }
  // Returns a copy, so it has to be called again after each press to see the new state. An unknown
  // id gives a default item instead of a failure.
  PrintLayoutItem item(const QString& id) {
    for (const PrintLayoutItem& i : print()._printLayoutPage->items())
      if (i.id == id) return i;
    return {};
  }

  test::TempDir prefsDir;
  std::unique_ptr<LayerPanel> panel;
};

const QString kLegend = QString::fromLatin1(PrintLayoutPage::kLegendId);
const QString kTitle = QString::fromLatin1(PrintLayoutPage::kTitleId);

}  // namespace

TEST_F(PrintLayoutItemPanelTest, RowsFollowTheStackingOrderWithTheirTypeLabels) {
  ASSERT_TRUE(items()->isVisible());
  // Sorting works on a copy so that the page's own order stays as it is. The sort is stable, so
  // items with the same zIndex are expected in the order in which the page holds them.
  QList<PrintLayoutItem> sorted = print()._printLayoutPage->items();
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const auto& a, const auto& b) { return a.zIndex < b.zIndex; });
  QStringList expected;
  for (const PrintLayoutItem& i : sorted) expected << i.id;
  EXPECT_EQ(items()->rowOrder(), expected);
  for (const QString& id : expected) {
    QWidget* row = panel->findChild<QWidget*>(QStringLiteral("layout_item_") + id);
    ASSERT_TRUE(row) << id.toStdString();
    for (const char* kind : {"visible", "lock", "front", "back", "delete"})
      EXPECT_TRUE(button(kind, id)) << kind;
    EXPECT_EQ(row->findChild<QLabel*>(QStringLiteral("layout_item_label"))->text(),
              printLayoutItemTypeLabel(item(id).type));
  }
  // Labels go by type, never by id.
  const QList<std::pair<MapDecorationType, const char*>> labels{
      {MapDecorationType::mapFrame, "地图框"},   {MapDecorationType::title, "图名"},
      {MapDecorationType::legend, "图例"},       {MapDecorationType::scaleBar, "比例尺"},
      {MapDecorationType::northArrow, "指北针"}, {MapDecorationType::neatline, "图廓"},
      {MapDecorationType::grid, "坐标格网"},     {MapDecorationType::remark, "备注"},
      {MapDecorationType::metadata, "图签"}};
  for (const auto& [type, label] : labels)
    EXPECT_EQ(printLayoutItemTypeLabel(type), QString::fromUtf8(label));

  // Rows run from the bottom of the stack to the top: bringing the title to the front makes it the
  // last row, sending it back makes it the first. The command also selects the item.
  press("front", kTitle);
  EXPECT_EQ(items()->rowOrder().last(), kTitle);
  EXPECT_EQ(print()._selectedDecorationId, kTitle);
  press("back", kTitle);
  EXPECT_EQ(items()->rowOrder().first(), kTitle);
}

TEST_F(PrintLayoutItemPanelTest, HideShowLockAndSelectFromTheRows) {
  // The tooltip names what the next click will do, so a visible item offers hiding and a hidden
  // one offers showing.
  EXPECT_EQ(button("visible", kLegend)->toolTip(), QStringLiteral("隐藏"));
  press("visible", kLegend);
  EXPECT_FALSE(item(kLegend).visible);
  EXPECT_FALSE(print()._selectedDecorationId);
  EXPECT_EQ(button("visible", kLegend)->toolTip(), QStringLiteral("显示"));
  press("visible", kLegend);
  EXPECT_TRUE(item(kLegend).visible);
  EXPECT_EQ(print()._selectedDecorationId, kLegend);
  EXPECT_TRUE(items()->tile(kLegend)->selected());

  EXPECT_EQ(button("lock", kTitle)->toolTip(), QStringLiteral("锁定"));
  press("lock", kTitle);
  EXPECT_TRUE(item(kTitle).locked);
  EXPECT_EQ(print()._selectedDecorationId, kTitle);
  EXPECT_EQ(button("lock", kTitle)->toolTip(), QStringLiteral("解锁"));

  // A click on the row outside its buttons selects the item.
  const QString grid = QString::fromLatin1(PrintLayoutPage::kGridId);
  // The point is in the tile's own coordinates, close to its top left corner and away from the
  // buttons. This click bypasses press(), so the refresh has to follow by hand.
  QTest::mouseClick(items()->tile(grid), Qt::LeftButton, {}, QPoint(6, 6));
  refresh();
  EXPECT_EQ(print()._selectedDecorationId, grid);
}

TEST_F(PrintLayoutItemPanelTest, DeletingEveryItemLeavesTheEmptyText) {
  // findChild() also finds hidden widgets. The same pointer is used again after the last delete,
  // so the panel must keep this label through its refreshes.
  auto* empty = panel->findChild<QLabel*>(QStringLiteral("layout_items_empty"));
  ASSERT_TRUE(empty);
  EXPECT_FALSE(empty->isVisible());
  for (const QString& id : items()->rowOrder()) press("delete", id);
  EXPECT_TRUE(print()._printLayoutPage->items().isEmpty());
  EXPECT_TRUE(items()->rowOrder().isEmpty());
  EXPECT_TRUE(empty->isVisible());
  EXPECT_EQ(empty->text(), QStringLiteral("暂无布局项"));
}

TEST_F(PrintLayoutItemPanelTest, ChoosingLayersLeavesTheMode) {
  // Changing the tab must reach the map's print part as well, not only swap what the panel shows.
  panel->chooseTab(0);
  refresh();
  EXPECT_FALSE(print()._printLayoutMode);
  EXPECT_FALSE(items()->isVisible());
}
