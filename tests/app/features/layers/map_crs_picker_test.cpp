/*
 * Drives the coordinate system picker as a user would, by typing and clicking, and checks the row
 * list behind it. The dialog tests share a fixture that shows a host window, opens the picker over
 * it and hands back the dialog together with a QFuture. A test then sends input, lets the event
 * loop run and reads the choice from that future. It asserts isFinished() first, because result()
 * on an unfinished future would block the whole run.
 */
#include "features/layers/map_crs_picker.h"

#include "core/theme/app_ui_scope.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTest>

using namespace terrakit;

namespace {

// The last field is the recommended area mode: 1 for a projected system, 0 for a geographic one.
LayerCrsSpec crsOf(int epsg, bool projected, const QString& label) {
  return LayerCrsSpec{epsg, projected, label, projected ? 1 : 0};
}

struct PickerFixture : ::testing::Test {
  AppUiScope host{AppWorkbenchThemeId::a};
  QWidget* context = nullptr;
  void SetUp() override {
    context = new QWidget;
    host.setChild(context);
    host.resize(1280, 720);
    host.show();
    // Delivers the pending show and layout events, so the picker opens over a window that is
    // already laid out.
    QApplication::processEvents();
  }
  void TearDown() override {
    // Removes dialogs a test left open, such as when an ASSERT ended it early. The loop walks a
    // list returned by value, so a delete does not alter it.
    for (QWidget* w : QApplication::topLevelWidgets())
      if (qobject_cast<QDialog*>(w)) delete w;
  }
  // Returns null when no dialog appears under the host, so callers assert on the pointer before
  // using it.
  CrsPickerDialog* open(CrsPickerOptions options,
                        QFuture<std::optional<LayerCrsSpec>>* answer) const {
    *answer = showCrsPickerDialog(context, std::move(options));
    QApplication::processEvents();
    return host.findChild<CrsPickerDialog*>();
  }
  static QString titleOfRow(CrsPickerDialog* d, int row) {
    QWidget* w = d->list()->itemWidget(d->list()->item(row));
    return w->findChild<QLabel*>(QStringLiteral("crsRowTitle"))->text();
  }
};

}  // namespace

TEST(CrsPickerCatalog, PinnedRowsComeFirstWithoutRepeats) {
  // Code 4527 is passed twice and is already in the catalogue, 9999 is unknown to it and 0 is no
  // code, so four pinned specs add just one row.
  const auto rows =
      buildCrsPickerCatalog({crsOf(4527, true, "图层 A"), crsOf(9999, true, "自定义投影"),
                             crsOf(0, false, "未知"), crsOf(4527, true, "图层 B")},
                            102);
  ASSERT_GE(rows.size(), 3);
  const auto catalog = commonCrsCatalog(102);
  const auto known = std::find_if(catalog.begin(), catalog.end(),
                                  [](const CrsCatalogEntry& e) { return e.crs.epsg == 4527; });
  ASSERT_NE(known, catalog.end());
  // The catalogue's own row for a code it knows, not the pinned entry's label.
  EXPECT_EQ(rows[0].crs, known->crs);
  EXPECT_EQ(rows[0].group, known->group);
  EXPECT_EQ(rows[1].crs.epsg, 9999);
  EXPECT_EQ(rows[1].group, "当前数据");
  EXPECT_EQ(rows[1].kind, CrsKind::projected);
  EXPECT_EQ(rows[1].crs.label, "自定义投影");
  EXPECT_EQ(rows.size(), catalog.size() + 1);  // 9999 added, 4527 moved, code 0 left out
  EXPECT_EQ(std::count_if(rows.begin(), rows.end(),
                          [](const CrsCatalogEntry& e) { return e.crs.epsg == 4527; }),
            1);
}

TEST_F(PickerFixture, OriginalRowIsMarkedAndARowTapReturnsItsSpec) {
  QFuture<std::optional<LayerCrsSpec>> answer;
  CrsPickerDialog* d = open({.currentCode = 4490,
                             .title = "选择默认坐标系",
                             .originalEpsg = 4527,
                             .pinnedSpecs = {crsOf(4527, true, "x")}},
                            &answer);
  ASSERT_TRUE(d);
  // The pinned 4527 sits in row 0 and equals originalEpsg, so its title gets the suffix while the
  // label in the catalogue stays without it.
  EXPECT_EQ(titleOfRow(d, 0), d->catalog()[0].crs.label + "（原始）");
  EXPECT_FALSE(titleOfRow(d, 1).endsWith("（原始）"));
  // Also passes when no widget has focus, as can happen where the window is never activated.
  EXPECT_TRUE(d->searchField()->hasFocus() || !QApplication::focusWidget());

  // Read before the click, since choosing a row ends the dialog.
  const int wantEpsg = d->shownRows()[1].crs.epsg;
  QListWidget* list = d->list();
  const QRect r = list->visualItemRect(list->item(1));
  // visualItemRect() is in viewport coordinates, so the click has to go to the viewport and not to
  // the list.
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, r.center());
  QApplication::processEvents();
  ASSERT_TRUE(answer.isFinished());
  ASSERT_TRUE(answer.result().has_value());
  EXPECT_EQ(answer.result()->epsg, wantEpsg);
}

TEST_F(PickerFixture, SearchFiltersAndApplyStillReturnsTheHiddenCurrentRow) {
  QFuture<std::optional<LayerCrsSpec>> answer;
  CrsPickerDialog* d = open({.currentCode = 4522, .title = "选择坐标系"}, &answer);
  ASSERT_TRUE(d);
  const int all = d->list()->count();
  EXPECT_EQ(all, d->catalog().size());

  QTest::keyClicks(d->searchField(), "zzzz-nothing");
  EXPECT_TRUE(d->shownRows().isEmpty());
  // isVisibleTo() asks about visibility relative to the dialog, whatever the state of the windows
  // above it.
  EXPECT_TRUE(d->emptyLabel()->isVisibleTo(d));
  EXPECT_FALSE(d->list()->isVisibleTo(d));

  d->searchField()->clear();
  EXPECT_EQ(d->list()->count(), all);

  QTest::keyClicks(d->searchField(), "4326");
  ASSERT_FALSE(d->shownRows().isEmpty());
  // Proves the current row 4522 is filtered out before apply is clicked, so the answer cannot come
  // from the shown rows.
  for (const auto& row : d->shownRows()) EXPECT_NE(row.crs.epsg, 4522);
  QTest::mouseClick(d->applyButton(), Qt::LeftButton);
  QApplication::processEvents();
  ASSERT_TRUE(answer.isFinished());
  ASSERT_TRUE(answer.result().has_value());
  EXPECT_EQ(answer.result()->epsg, 4522);
}

TEST_F(PickerFixture, CancelAndUnknownCurrentCodeAnswerNothing) {
  QFuture<std::optional<LayerCrsSpec>> answer;
  CrsPickerDialog* d = open({.currentCode = 123456, .title = "选择坐标系"}, &answer);
  ASSERT_TRUE(d);
  // No row carries the current code: "应用" finds nothing and the dialog stays open.
  QTest::mouseClick(d->applyButton(), Qt::LeftButton);
  QApplication::processEvents();
  EXPECT_FALSE(answer.isFinished());
  QTest::mouseClick(d->cancelButton(), Qt::LeftButton);
  QApplication::processEvents();
  ASSERT_TRUE(answer.isFinished());
  // Cancelling finishes the future with an empty optional, which differs from the unfinished
  // future checked above.
  EXPECT_FALSE(answer.result().has_value());
}
