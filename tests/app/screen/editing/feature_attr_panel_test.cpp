// The floating panel of the selected feature's attributes: place and size, rows, lazy records,
// dragging, resizing and closing.
#include "screen/editing/feature_attr_panel.h"
#include "features/map/attribute_loader.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QMouseEvent>
#include <QTest>

#include "features/map/parts/map_panels_part.h"
#include "features/workbench/map_canvas.h"
#include "support/attribute_table_test_data.h"
#include "support/map_view_fixture.h"
#include "support/wait.h"

namespace terrakit {
namespace {

using test::makeTableLayer;

TEST(FeatureAttrPanelPlacement, DefaultsClampsAndSizes) {
  // Never dragged: 16 from the right edge, 96 from the top.
  EXPECT_EQ(attrPanelDefaultPos({1000, 700}, 300), QPointF(684, 96));
  // 500 - 300 - 16 = 184, which is already within bounds, so clamping leaves it alone.
  EXPECT_EQ(clampAttrPanelPos(attrPanelDefaultPos({500, 700}, 300), {500, 700}), QPointF(184, 96));
  // Dragged to 684, then the map shrinks to 500: the panel keeps 120 on the map.
  EXPECT_EQ(clampAttrPanelPos({684, 96}, {500, 700}), QPointF(380, 96));
  EXPECT_EQ(clampAttrPanelPos({-20, -5}, {500, 700}), QPointF(0, 0));
  // The map is narrower than the 120 that should stay visible: 100 - 120 = -20, so the lower bound
  // of 0 wins.
  EXPECT_EQ(clampAttrPanelPos({50, 900}, {100, 60}), QPointF(0, 0));
  // Width is held to 240..560 and height to 200..720, each on its own.
  EXPECT_EQ(clampAttrPanelSize({100, 100}), QSizeF(240, 200));
  EXPECT_EQ(clampAttrPanelSize({900, 900}), QSizeF(560, 720));
  EXPECT_EQ(clampAttrPanelSize({300, 380}), QSizeF(300, 380));
}

TEST(FeatureAttrPanelPlacement, ValuesAndFieldOrder) {
  // Blank text becomes a dash, but other text keeps its surrounding spaces.
  EXPECT_EQ(attrPanelValueText(QStringLiteral("   ")), QStringLiteral("—"));
  EXPECT_EQ(attrPanelValueText(QString()), QStringLiteral("—"));
  EXPECT_EQ(attrPanelValueText(QStringLiteral(" a ")), QStringLiteral(" a "));
  // The preferred order comes first: "gone" is dropped because the layer lacks it, and "x", which
  // the order doesn't mention, goes to the end.
  EXPECT_EQ(attrPanelFieldOrder({"b", "a", "gone"}, {"a", "b", "x"}), QStringList({"b", "a", "x"}));
}

class FeatureAttrPanelTest : public test::MapViewFixture {
protected:
  void SetUp() override {
    MapViewFixture::SetUp();
    // Installed before any layer is selected, so attribute reads reach the fake reader, which
    // holds each one until the test answers it.
    state().attributes()._readAttrsByFid = [this](const QString& p, const Int64Array& f, int l) {
      return reader(p, f, l);
    };
    // The expected positions below depend on this width.
    view->resize(1000, 700);
    view->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get(), test::kHangGuardMs));
  }
  FeatureAttrPanel* panel() { return view->findChild<FeatureAttrPanel*>(); }
  // Adding the layer and selecting its feature share one setState, so the panel refreshes with
  // both in place.
  void select(const std::shared_ptr<MapLayer>& layer, int index) {
    state().setState([&] {
      state().layers().insertOnTop(LRef::vector(layer));
      state().selection().selectFeature(layer, index);
    });
  }
  static void settle() {
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
  }
  // The move event is built by hand so that it carries the held left button, with NoButton as its
  // own button, as Qt reports a real drag. Offsets are in the widget's own coordinates.
  static void drag(QWidget* w, QPoint from, QPoint by) {
    QTest::mousePress(w, Qt::LeftButton, {}, from);
    QMouseEvent move(QEvent::MouseMove, QPointF(from + by), w->mapToGlobal(QPointF(from + by)),
                     Qt::NoButton, Qt::LeftButton, {});
    QCoreApplication::sendEvent(w, &move);
    QTest::mouseRelease(w, Qt::LeftButton, {}, from + by);
  }

  test::FakeAttrReader reader;
};

TEST_F(FeatureAttrPanelTest, ShowsTheSelectedFeatureAndClosesTheSelection) {
  ASSERT_NE(panel(), nullptr);
  EXPECT_TRUE(panel()->isHidden());
  auto layer = makeTableLayer(QStringLiteral("t"), 3, true);
  // A blank value still counts as a field: the badge says two and the row shows a dash.
  layer->data->attrs[1][QStringLiteral("code")] = QStringLiteral("  ");
  select(layer, 1);
  ASSERT_FALSE(panel()->isHidden());
  EXPECT_EQ(panel()->titleLabel()->text(), QStringLiteral("选中小班"));
  EXPECT_EQ(panel()->badgeLabel()->text(), QStringLiteral("2 个字段"));
  const auto rows = panel()->rows();
  ASSERT_EQ(rows.size(), 2);
  EXPECT_EQ(rows[0]->nameLabel()->toolTip(), QStringLiteral("名称"));
  EXPECT_EQ(rows[0]->valueLabel()->text(), QStringLiteral("小班1"));
  EXPECT_EQ(rows[1]->valueLabel()->text(), QStringLiteral("—"));
  // Map area 1000 wide, never dragged: left edge at 684, top at 96.
  ASSERT_EQ(view->canvas()->width(), 1000);
  // 1000 - 300 - 16 = 684 for the left edge; 300 x 380 is the size before any resizing.
  EXPECT_EQ(panel()->geometry(), QRect(684, 96, 300, 380));

  // Closing clears the selection itself, both layer and index, rather than just hiding the panel.
  QTest::mouseClick(panel()->closeButton(), Qt::LeftButton);
  EXPECT_EQ(state().selection().layer(), nullptr);
  EXPECT_FALSE(state().selection().index().has_value());
  EXPECT_TRUE(panel()->isHidden());
}

TEST_F(FeatureAttrPanelTest, AnUnreadRecordShowsNoFieldsUntilItsBlockArrives) {
  auto layer = makeTableLayer(QStringLiteral("lazy"), 4, false, true);
  select(layer, 2);
  EXPECT_EQ(panel()->badgeLabel()->text(), QStringLiteral("无字段"));
  EXPECT_FALSE(panel()->emptyBody()->isHidden());
  // Selecting the feature issued exactly one read, still unanswered, so the panel shows its empty
  // body meanwhile.
  ASSERT_EQ(reader.calls.size(), 1u);
  reader.answer(0);
  ASSERT_TRUE(
      QTest::qWaitFor([&] { return panel()->badgeLabel()->text() == QStringLiteral("1 个字段"); },
                      test::kHangGuardMs));
  EXPECT_TRUE(panel()->emptyBody()->isHidden());
  // The value belongs to index 2, the selected record, not to the first one in the block.
  EXPECT_EQ(panel()->rows().value(0)->valueLabel()->text(), QStringLiteral("源1002"));
}

TEST_F(FeatureAttrPanelTest, DragsByItsHeaderAndResizesWithinLimits) {
  select(makeTableLayer(QStringLiteral("t"), 2, true), 0);
  drag(panel()->header(), {60, 20}, {-100, 30});
  // 684 - 100 = 584 and 96 + 30 = 126. The state holds the position and the widget follows it.
  EXPECT_EQ(state().panels()._attrPanelPos, QPointF(584, 126));
  EXPECT_EQ(panel()->pos(), QPoint(584, 126));
  // Dragging above the top stops at 0.
  drag(panel()->header(), {60, 20}, {0, -500});
  // 126 - 500 is negative, so the top stops at 0 while the left edge stays put.
  EXPECT_EQ(panel()->pos(), QPoint(584, 0));

  drag(panel()->resizeHandle(), {4, 4}, {-500, -500});
  // 300 - 500 and 380 - 500 both fall below the minimums.
  EXPECT_EQ(panel()->size(), QSize(240, 200));
  drag(panel()->resizeHandle(), {4, 4}, {900, 900});
  // 240 + 900 and 200 + 900 exceed the maximums. At 720 the panel is taller than the 700-high
  // view, so the map's size doesn't limit resizing here.
  EXPECT_EQ(panel()->size(), QSize(560, 720));
}

}  // namespace
}  // namespace terrakit
