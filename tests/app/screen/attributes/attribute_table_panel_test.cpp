// The attribute table docked under the map: header texts, row numbers, the status chip, lazy
// rows, zoom and the resize strip.
#include "screen/attributes/attribute_table_panel.h"
#include "features/map/attribute_loader.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QScrollBar>
#include <QTableView>
#include <QTest>
#include <QToolButton>
#include <QWheelEvent>

#include "core/widgets/layer_panel_controls.h"
#include "features/attributes/attribute_table_model.h"
#include "features/editing/edit_session.h"
#include "features/map/parts/map_panels_part.h"
#include "features/workbench/map_canvas.h"
#include "screen/editing/map_edit_part.h"
#include "support/attribute_table_test_data.h"
#include "support/map_view_fixture.h"
#include "support/wait.h"

namespace terrakit {
namespace {

using test::makeTableLayer;

// Tests the panel inside a map view. The attribute reader is replaced by a fake that lists each
// request in calls and delivers a block only when answer() is called, so a test can look at the
// table between request and reply.
class AttributeTablePanelTest : public test::MapViewFixture {
protected:
  void SetUp() override {
    MapViewFixture::SetUp();
    // Installed before the view is shown, so that reads caused by painting already go to the fake.
    state().attributes()._readAttrsByFid = [this](const QString& p, const Int64Array& f, int l) {
      return reader(p, f, l);
    };
    view->resize(1000, 700);
    view->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get(), test::kHangGuardMs));
  }
  AttributeTablePanel* table() { return view->findChild<AttributeTablePanel*>(); }
  void open() { bus.showTable.setValue(true); }
  // Inserts the layer on top within setState(), after which the table shows it. Tests read the
  // panel straight after this call, so the panel has to update without the event loop.
  LRefPtr put(const std::shared_ptr<MapLayer>& layer) {
    auto ref = LRef::vector(layer);
    state().setState([&] { state().layers().insertOnTop(ref); });
    return ref;
  }
  // Reads through the model rather than the grid, so the row need not be scrolled into view. The
  // row is the one shown after filter and search, not the feature index.
  QString cell(int row, int column) {
    return table()->model()->data(table()->model()->index(row, column), Qt::DisplayRole).toString();
  }
  // One event can post another, so a single pass may not be enough; the number of passes is fixed,
  // and nothing is waited for.
  static void settle() {
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
  }

  test::FakeAttrReader reader;
};

TEST_F(AttributeTablePanelTest, OpensWithTheNotifierAndShowsTheLayerOrAHint) {
  // The panel exists from the start and is merely hidden, so table() can be used before open().
  ASSERT_NE(table(), nullptr);
  EXPECT_TRUE(table()->isHidden());
  open();
  EXPECT_FALSE(table()->isHidden());
  EXPECT_EQ(table()->titleLabel()->text(), QStringLiteral("属性表"));
  EXPECT_FALSE(table()->emptyLabel()->isHidden());
  EXPECT_EQ(table()->emptyLabel()->text(), QStringLiteral("请先加载一个矢量图层"));
  const auto buttons = table()->headerButtons();
  ASSERT_EQ(buttons.size(), 7);
  // Without a layer the first four buttons have nothing to work on. The last three, among them
  // zoom in at index 5 and close at index 6, do not need one.
  for (int i = 0; i < 4; ++i) EXPECT_FALSE(buttons[i]->isEnabled()) << i;
  for (int i = 4; i < 7; ++i) EXPECT_TRUE(buttons[i]->isEnabled()) << i;

  put(makeTableLayer(QStringLiteral("t"), 12, true));
  EXPECT_EQ(table()->titleLabel()->text(), QStringLiteral("属性表 · 图层t"));
  EXPECT_EQ(table()->subtitleLabel()->text(), QStringLiteral("当前图层底部停靠"));
  EXPECT_TRUE(buttons[0]->isEnabled());
  // Docked along the bottom of the map area, full width.
  QWidget* area = view->canvas();
  EXPECT_EQ(table()->geometry(), QRect(0, area->height() - 300, area->width(), 300));

  buttons[6]->click();  // "关闭"
  // Closing writes to the same notifier that opened the table, so the two cannot disagree.
  EXPECT_FALSE(bus.showTable.value());
  EXPECT_TRUE(table()->isHidden());
}

TEST_F(AttributeTablePanelTest, RowNumbersPadToThreeDigitsOrToTheTotal) {
  open();
  const auto small = makeTableLayer(QStringLiteral("s"), 12, true);
  // A missing value, as the loader writes it.
  small->data->attrs[3][QStringLiteral("code")] = QStringLiteral("null");
  put(small);
  AttributeTableModel* m = table()->model();
  ASSERT_EQ(m->rowCount(), 12);
  EXPECT_EQ(m->headerData(0, Qt::Horizontal, Qt::DisplayRole).toString(), QStringLiteral("序号"));
  EXPECT_EQ(m->headerData(1, Qt::Horizontal, Qt::DisplayRole).toString(), QStringLiteral("名称"));
  EXPECT_EQ(cell(0, 0), QStringLiteral("001"));
  EXPECT_EQ(cell(11, 0), QStringLiteral("012"));
  EXPECT_EQ(cell(11, 1), QStringLiteral("小班11"));
  // The test layer's code is ten times the row, so row 11 holds 110.
  EXPECT_EQ(cell(11, 2), QStringLiteral("110"));
  EXPECT_EQ(cell(3, 2), QString()) << "a missing value is an empty cell";
  EXPECT_EQ(cell(3, 1), QStringLiteral("小班3"));
  // The new layer goes on top and the table switches to it, while the model object stays the same,
  // so m remains valid. A total of 10000 has five digits, so the first row becomes 00001.
  put(makeTableLayer(QStringLiteral("big"), 10000, true));
  ASSERT_EQ(m->rowCount(), 10000);
  EXPECT_EQ(cell(0, 0), QStringLiteral("00001"));
  EXPECT_EQ(cell(9999, 0), QStringLiteral("10000"));
}

TEST_F(AttributeTablePanelTest, ChipCountsFilterAndSearchAndClearsBoth) {
  open();
  const auto layer = makeTableLayer(QStringLiteral("t"), 10, true);
  QList<bool> mask(10, true);
  // Rows 1, 4 and 8 fail the filter, which leaves 7 of 10.
  mask[1] = mask[4] = mask[8] = false;
  put(layer);
  EXPECT_EQ(table()->chipLabel()->text(), QStringLiteral("10 条"));
  EXPECT_FALSE(table()->chipHighlighted());
  EXPECT_TRUE(table()->chipClearButton()->isHidden());

  // Changed inside setState(), which is what makes the panel look at the mask again.
  state().setState([&] { layer->filterMask = mask; });
  EXPECT_EQ(table()->chipLabel()->text(), QStringLiteral("筛选 7/10"));
  EXPECT_TRUE(table()->chipHighlighted());
  EXPECT_FALSE(table()->chipClearButton()->isHidden());
  EXPECT_EQ(table()->model()->rowCount(), 7);

  // "小班3" and "30" are in row 3 only; "小班0" is unrelated. Row 4 is filtered out.
  table()->searchField()->setText(QStringLiteral("小班3"));
  EXPECT_EQ(table()->chipLabel()->text(), QStringLiteral("筛选 7/10 · 搜索 1"));
  table()->searchField()->setText(QStringLiteral("0"));  // 小班0, code 0,10 … in every row
  EXPECT_EQ(table()->chipLabel()->text(), QStringLiteral("筛选 7/10 · 搜索 7"));
  table()->searchField()->setText(QStringLiteral("小班5"));
  // Row 6 is not among the matches of the text before. A search that only narrowed its last result
  // would find 0 here instead of 1.
  table()->searchField()->setText(QStringLiteral("班6"));
  EXPECT_EQ(table()->chipLabel()->text(), QStringLiteral("筛选 7/10 · 搜索 1"));
  // Both matches are in row 7, and a record counts once however many of its cells match.
  table()->searchField()->setText(QStringLiteral("7"));  // 小班7 and code 70
  EXPECT_EQ(table()->chipLabel()->text(), QStringLiteral("筛选 7/10 · 搜索 1"));
  table()->searchField()->setText(QStringLiteral("班"));  // every record holds it
  // Goes from a text that matches every record to one that matches row 2 alone, so the state
  // checked below must hold the latest text.
  table()->searchField()->setText(QStringLiteral("小班2"));
  EXPECT_EQ(state().panels()._attrFilterText, QStringLiteral("小班2"));
  EXPECT_FALSE(table()->searchClearButton()->isHidden());

  table()->chipClearButton()->click();
  EXPECT_EQ(table()->chipLabel()->text(), QStringLiteral("10 条"));
  // Clearing removes the mask altogether instead of filling it with true.
  EXPECT_FALSE(layer->filterMask);
  EXPECT_TRUE(state().panels()._attrFilterText.isEmpty());
  EXPECT_TRUE(table()->searchField()->text().isEmpty());
}

TEST_F(AttributeTablePanelTest, SearchForAFieldNameKeepsEveryRowThatPasses) {
  open();
  const auto layer = makeTableLayer(QStringLiteral("t"), 10, true);
  QList<bool> mask(10, true);
  mask[0] = mask[1] = mask[2] = false;
  // Set before the layer is put into the view, so no setState() is needed for it.
  layer->filterMask = mask;
  put(layer);
  // Field names are searched too, and without regard to case. Each record has the field code, so
  // all 7 rows that pass the filter match.
  table()->searchField()->setText(QStringLiteral("CODE"));
  EXPECT_EQ(table()->chipLabel()->text(), QStringLiteral("筛选 7/10 · 搜索 7"));
  table()->searchField()->setText(QStringLiteral("小班5"));
  EXPECT_EQ(table()->chipLabel()->text(), QStringLiteral("筛选 7/10 · 搜索 1"));
  // Row 0 of the table is feature 5 here. Its number is 006, the feature index plus one, and not
  // its place among the rows shown.
  EXPECT_EQ(table()->model()->featureIndexAt(0), 5);
  EXPECT_EQ(cell(0, 0), QStringLiteral("006"));
}

TEST_F(AttributeTablePanelTest, ScrollingToAnUnloadedRowReadsItsBlockOnceAndFillsIt) {
  open();
  // The source ids of this layer are the row plus 1000, so row 700 is feature 1700.
  const auto layer = makeTableLayer(QStringLiteral("lazy"), 2000, false, true);
  put(layer);
  QTableView* grid = table()->grid();
  grid->scrollTo(table()->model()->index(700, 1), QAbstractItemView::PositionAtTop);
  grid->viewport()->repaint();
  settle();
  // What the viewport shows lies in one or two blocks; 512 … 767 is one of them, read once.
  int reads700 = 0;
  for (const auto& c : reader.calls) {
    // Blocks hold 256 rows. Row 700 is in block 700 / 256 = 2, which covers rows 512 to 767 and so
    // ids 1512 to 1767.
    if (!c.fids.isEmpty() && c.fids.first() == 1512) {
      ++reads700;
      EXPECT_EQ(c.fids.size(), 256);
      EXPECT_EQ(c.fids.last(), 1767);
    }
  }
  EXPECT_EQ(reads700, 1);
  // The request is out but not answered, so the cell is empty rather than blocking on the read.
  EXPECT_TRUE(cell(700, 1).isEmpty());
  grid->scrollTo(table()->model()->index(710, 1), QAbstractItemView::PositionAtTop);
  grid->viewport()->repaint();
  const size_t before = reader.calls.size();
  // Row 705 is in the block already on its way, so asking for it must not start a second read.
  cell(705, 1);
  EXPECT_EQ(reader.calls.size(), before);
  // size() is read again on each pass, so requests added while answering are answered too.
  for (size_t k = 0; k < reader.calls.size(); ++k) reader.answer(k);
  settle();
  EXPECT_EQ(cell(700, 1), QStringLiteral("源1700"));
  // Nothing far from the viewport was read.
  for (const auto& c : reader.calls) EXPECT_GE(c.fids.first(), 1256);
}

TEST_F(AttributeTablePanelTest, CtrlWheelZoomsWithinBoundsAndScalesTheGrid) {
  open();
  put(makeTableLayer(QStringLiteral("t"), 5, true));
  EXPECT_EQ(table()->zoomLabel()->text(), QStringLiteral("100%"));
  // Starts just under the upper bound, so that one wheel notch, an angle delta of 120, ends
  // exactly at 2.5. The value 0.65 below does the same for the lower bound of 0.6.
  state().panels()._setAttrTableZoom(2.4);
  QWidget* viewport = table()->grid()->viewport();
  const QPointF at(20, 20);
  QWheelEvent up(at, viewport->mapToGlobal(at), QPoint(), QPoint(0, 120), Qt::NoButton,
                 Qt::ControlModifier, Qt::NoScrollPhase, false);
  QApplication::sendEvent(viewport, &up);
  EXPECT_TRUE(up.isAccepted());
  EXPECT_DOUBLE_EQ(state().panels()._attrTableZoom, 2.5);
  EXPECT_EQ(table()->zoomLabel()->text(), QStringLiteral("250%"));
  // Row height and column widths scale with the zoom: 75, 140 and 325 at 250% correspond to 30, 56
  // and 130 at 100%.
  EXPECT_EQ(table()->grid()->verticalHeader()->defaultSectionSize(), 75);
  EXPECT_EQ(table()->grid()->horizontalHeader()->sectionSize(0), 140);
  EXPECT_EQ(table()->grid()->horizontalHeader()->sectionSize(1), 325);

  state().panels()._setAttrTableZoom(0.65);
  QWheelEvent down(at, viewport->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton,
                   Qt::ControlModifier, Qt::NoScrollPhase, false);
  QApplication::sendEvent(viewport, &down);
  EXPECT_DOUBLE_EQ(state().panels()._attrTableZoom, 0.6);
  EXPECT_EQ(table()->zoomLabel()->text(), QStringLiteral("60%"));
  table()->headerButtons()[5]->click();  // "放大 (Ctrl+滚轮)"
  // The button multiplies the zoom by 1.1 rather than adding a fixed amount, so 60% becomes 66%.
  EXPECT_DOUBLE_EQ(state().panels()._attrTableZoom, 0.6 * 1.1);
}

TEST_F(AttributeTablePanelTest, HeaderDropsSearchThenActionsThenBadgeAsItNarrows) {
  open();
  put(makeTableLayer(QStringLiteral("t"), 1, true));
  // Each width lies in a different stage of the header, and each stage keeps what the narrower
  // ones keep.
  const struct {
    int width;
    bool badge, actions, search;
  } cases[] = {{700, true, true, true},
               {600, true, true, false},
               {300, true, false, false},
               {140, false, false, false}};
  for (const auto& c : cases) {
    view->resize(c.width + 1000, 700);  // the layer panel is gone: the map area is the view
    table()->resize(c.width, 300);
    // isHidden() tells whether the widget itself was hidden, whatever its parents' state, so it
    // reflects the header's own decision.
    EXPECT_EQ(!table()->iconBadge()->isHidden(), c.badge) << c.width;
    EXPECT_EQ(!table()->actionBox()->isHidden(), c.actions) << c.width;
    EXPECT_EQ(!table()->searchBox()->isHidden(), c.search) << c.width;
  }
}

TEST_F(AttributeTablePanelTest, DraggingTheStripUpGrowsTheTableUpToItsLimit) {
  open();
  put(makeTableLayer(QStringLiteral("t"), 1, true));
  QWidget* strip = table()->resizeStrip();
  const int areaHeight = view->canvas()->height();
  QTest::mousePress(strip, Qt::LeftButton, {}, QPoint(5, 3));
  // Built by hand so that the move carries the held left button and an exact screen position. It
  // ends 50 pixels above the press, so the height goes from 300 to 350.
  QMouseEvent move(QEvent::MouseMove, QPointF(5, 3 - 50), strip->mapToGlobal(QPointF(5, 3 - 50)),
                   Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(strip, &move);
  EXPECT_DOUBLE_EQ(state().panels()._attrTableSize.height(), 350);
  QMouseEvent far(QEvent::MouseMove, QPointF(5, -5000), strip->mapToGlobal(QPointF(5, -5000)),
                  Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(strip, &far);
  QTest::mouseRelease(strip, Qt::LeftButton, {}, QPoint(5, -5000));
  // The pull goes far beyond the limit, which is 65% of the map area's height but never less than
  // 180; an area of 600 would allow 390.
  EXPECT_DOUBLE_EQ(state().panels()._attrTableSize.height(), std::max(180.0, 0.65 * areaHeight));
  bus.showTable.setValue(false);
  open();  // the height survives closing
  // The stored height is fractional, while the widget has whole pixels, so the expected value is
  // rounded.
  EXPECT_EQ(table()->height(), int(std::lround(std::max(180.0, 0.65 * areaHeight))));
}

TEST_F(AttributeTablePanelTest, ClickingARowSelectsItsFeatureAndTintsTheRow) {
  open();
  const auto layer = makeTableLayer(QStringLiteral("t"), 5, true);
  put(layer);
  QTableView* grid = table()->grid();
  // visualRect() gives viewport coordinates, so the click has to go to the viewport and not to the
  // grid around it.
  const QRect r = grid->visualRect(table()->model()->index(3, 1));
  QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, r.center());
  EXPECT_EQ(state().selection().layer(), layer);
  EXPECT_EQ(state().selection().ids(), QList<int>{3});
  EXPECT_EQ(
      table()->model()->data(table()->model()->index(3, 0), Qt::BackgroundRole).value<QColor>(),
      AttributeTableModel::selectedRowColor());
  // A row that is not selected returns no background at all.
  EXPECT_FALSE(table()->model()->data(table()->model()->index(2, 0), Qt::BackgroundRole).isValid());
}

TEST_F(AttributeTablePanelTest, DuringAnEditSessionRowsShowTheWorkingFeatures) {
  open();
  const auto layer = makeTableLayer(QStringLiteral("t"), 3, true);
  put(makeTableLayer(QStringLiteral("other"), 2, true));
  put(layer);
  auto session = std::make_shared<EditSession>(layer);
  // Fills the working set from the layer first; the next lines then replace feature 1 in it.
  session->working.initFromSource();
  // The replacement has a name but no code, so the code cell of row 1 must turn up empty below
  // instead of falling back to the layer's value.
  EditableFeature changed(QStringLiteral("Polygon"), {}, {},
                          AttrMap{{QStringLiteral("名称"), QStringLiteral("改过")}});
  session->working.set(1, changed);
  session->selected = {2};
  state().setState([&] {
    state().edit()._editSession = session;
    // With no active layer, the rows can come only from the session.
    state().layers().setActive(nullptr);
  });
  EXPECT_EQ(table()->titleLabel()->text(), QStringLiteral("编辑会话 · 属性表"));
  // The feature was written straight into the working set, which the chip does not count as an
  // unsaved change.
  EXPECT_EQ(table()->chipLabel()->text(), QStringLiteral("无未保存"));
  EXPECT_FALSE(table()->chipHighlighted());
  EXPECT_EQ(cell(0, 1), QStringLiteral("小班0"));
  EXPECT_EQ(cell(1, 1), QStringLiteral("改过"));
  EXPECT_EQ(cell(1, 2), QString());  // the working feature's own record
  const QVariant selected =
      table()->model()->data(table()->model()->index(2, 0), Qt::BackgroundRole);
  EXPECT_EQ(selected.value<QColor>(), AttributeTableModel::selectedRowColor());
  // Clicking a row selects in the session, not on the map.
  const QRect r = table()->grid()->visualRect(table()->model()->index(0, 1));
  QTest::mouseClick(table()->grid()->viewport(), Qt::LeftButton, {}, r.center());
  EXPECT_EQ(session->selected, QList<int>{0});
  EXPECT_FALSE(state().selection().layer());
  // The session is dropped before teardown, so the view is not destroyed with an edit still open.
  state().setState([&] { state().edit()._editSession.reset(); });
}

}  // namespace
}  // namespace terrakit
