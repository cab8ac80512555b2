/*
 * Drives small widgets as a user would and reads back their geometry, colours and reports.
 * ContentScale multiplies the metrics and fonts its subtree sees; the list and the resize handle
 * turn mouse events into callbacks and leave the data to the caller; the logo and the switch are
 * checked by what they paint or which colours they pick. The drag events keep one local position
 * throughout, so the movement is carried by the global one.
 */
#include "core/theme/app_ui_scope.h"
#include "core/widgets/app_logo.h"
#include "core/widgets/app_reorderable_list_view.h"
#include "core/widgets/app_switch.h"
#include "core/widgets/app_vertical_resize_handle.h"
#include "core/widgets/content_scale.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QTest>

using namespace terrakit;

TEST(ContentScale, ScalesMetricsAndFontsOfItsSubtree) {
  AppUiScope scope(AppWorkbenchThemeId::a);
  scope.setPlatformTextScale(1.0);
  auto* page = new QWidget;
  auto* col = new QVBoxLayout(page);
  // Sits beside the scaler and not in it, to show that the factor does not leak out.
  auto* plain = new QLabel("原样");
  auto* scaler = new ContentScale(2.0);
  auto* inner = new QLabel("放大");
  scaler->setChild(inner);
  col->addWidget(plain);
  col->addWidget(scaler);
  scope.setChild(page);
  scope.resize(1920, 1080);
  scope.show();
  QApplication::processEvents();
  EXPECT_EQ(uiMetrics(plain).titleBarHeight, 64);
  EXPECT_EQ(uiMetrics(inner).titleBarHeight, 128);
  EXPECT_EQ(uiMetrics(inner).bodyFontSize, 26);
  EXPECT_EQ(QFontInfo(plain->font()).pixelSize(), 13);
  EXPECT_EQ(QFontInfo(inner->font()).pixelSize(), 26);
  EXPECT_EQ(appFont(inner, AppTextStyle::bodyMedium).pointSizeF(),
            appFont(plain, AppTextStyle::bodyMedium).pointSizeF() * 2);

  // Within 0.001 of 1 the child is used as it is.
  scaler->setScale(1.0005);
  QApplication::processEvents();
  // 1.0005 counts as exactly 1, so the subtree's metrics equal the outer ones and the scaler
  // carries no style sheet.
  EXPECT_DOUBLE_EQ(scaler->effectiveScale(), 1.0);
  EXPECT_EQ(uiMetrics(inner), uiMetrics(plain));
  EXPECT_EQ(QFontInfo(inner->font()).pixelSize(), 13);
  EXPECT_TRUE(scaler->styleSheet().isEmpty());

  // Nested scalers multiply.
  scaler->setScale(1.5);
  auto* nested = new ContentScale(2.0, nullptr, inner);
  // inner is under the scaler at 1.5, so the nested 2.0 gives 1.5 * 2 = 3 times the standard row
  // height of 50.
  EXPECT_EQ(uiMetrics(nested).rowHeight, 50 * 3);
}

TEST(AppReorderableListView, FinalIndexCountsTheMovedRowOnce) {
  const struct {
    // insertion is the gap the row is dropped into, counted while the row is still in the list.
    // Moving down, its own slot disappears, so 1 into gap 4 ends at 3; moving up nothing shifts,
    // so 4 into gap 1 ends at 1.
    int old, insertion, want;
  } cases[] = {{1, 4, 3}, {3, 0, 0}, {0, 1, 0}, {2, 2, 2}, {0, 5, 4}, {4, 1, 1}};
  for (const auto& c : cases)
    EXPECT_EQ(AppReorderableListView::finalIndex(c.old, c.insertion), c.want)
        << c.old << "->" << c.insertion;
}

TEST(AppReorderableListView, DraggingAGripReportsTheMove) {
  QStringList items = {"甲", "乙", "丙", "丁", "戊"};
  AppReorderableListView list;
  list.setItemBuilder([&](int i) {
    auto* row = new QWidget;
    row->setFixedHeight(40);
    auto* h = new QHBoxLayout(row);
    auto* grip = new QLabel("≡", row);
    AppReorderableListView::markDragGrip(grip);
    h->addWidget(grip);
    h->addWidget(new QLabel(items[i], row));
    return row;
  });
  std::vector<std::pair<int, int>> moves;
  // The data is moved here and not by the list. to is already the final index, which is what
  // QStringList::move expects, and reload then shows the changed items.
  list.setOnReorder([&](int from, int to) {
    moves.emplace_back(from, to);
    items.move(from, to);
    list.reload();
  });
  list.setItemCount(items.size());
  list.resize(200, 400);
  list.show();
  QApplication::processEvents();

  // Drag row `from` by its grip to `y` in the rows' coordinates.
  const auto drag = [&](int from, int y) {
    QWidget* grip = list.row(from)->findChildren<QLabel*>().first();
    const QPointF local(4, 4);
    const QPointF start = grip->mapToGlobal(local);
    const QPointF end = list.widget()->mapToGlobal(QPointF(10, y));
    QMouseEvent press(QEvent::MouseButtonPress, local, start, Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QApplication::sendEvent(grip, &press);
    EXPECT_TRUE(list.isDragging());
    QMouseEvent move(QEvent::MouseMove, local, end, Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(grip, &move);
    QMouseEvent release(QEvent::MouseButtonRelease, local, end, Qt::LeftButton, Qt::NoButton,
                        Qt::NoModifier);
    QApplication::sendEvent(grip, &release);
    // Lets the reloaded rows settle, since the next drag measures them.
    QApplication::processEvents();
  };
  // Row 1 to just below row 3 (insertion index 4).
  const QRect row3 = list.row(3)->geometry();
  // Low in row 3, past its middle, so the gap is 4 and the final index 4 - 1 = 3.
  drag(1, row3.bottom() - 2);
  ASSERT_EQ(moves.size(), 1u);
  EXPECT_EQ(moves[0], std::make_pair(1, 3));
  EXPECT_EQ(items, (QStringList{"甲", "丙", "丁", "乙", "戊"}));
  // Row 3 to the top (insertion index 0).
  drag(3, 1);
  ASSERT_EQ(moves.size(), 2u);
  EXPECT_EQ(moves[1], std::make_pair(3, 0));
  // Dropped where it was: nothing is reported.
  drag(2, list.row(2)->geometry().center().y());
  // The centre of row 2 borders on gaps 2 and 3, and both come to a final index of 2, so there is
  // no move to report.
  EXPECT_EQ(moves.size(), 2u);
  EXPECT_FALSE(list.isDragging());
}

TEST(AppVerticalResizeHandle, ReportsDragsAndDoubleClicks) {
  QWidget box;
  auto* col = new QHBoxLayout(&box);
  col->setContentsMargins(0, 0, 0, 0);
  auto* handle = new AppVerticalResizeHandle;
  col->addWidget(handle);
  col->addStretch(1);
  box.resize(300, 500);
  box.show();
  QApplication::processEvents();
  EXPECT_EQ(handle->width(), 10);
  EXPECT_EQ(handle->height(), 500);
  EXPECT_EQ(handle->sizeHint(), QSize(10, 34));  // unbounded height
  EXPECT_EQ(handle->cursor().shape(), Qt::SizeHorCursor);

  int starts = 0, taps = 0;
  double total = 0;
  handle->onDragStart = [&] { ++starts; };
  handle->onDragUpdate = [&](double dx) { total += dx; };
  handle->onDoubleTap = [&] { ++taps; };
  const QPointF g = handle->mapToGlobal(QPointF(5, 5));
  QMouseEvent press(QEvent::MouseButtonPress, QPointF(5, 5), g, Qt::LeftButton, Qt::LeftButton,
                    Qt::NoModifier);
  QApplication::sendEvent(handle, &press);
  EXPECT_EQ(starts, 1);  // at first contact
  double x = g.x();
  // Each update passes the step since the previous event. Offsets from the press point would be 12
  // and 7 and add up to 19 instead of 7.
  for (double dx : {12.0, -5.0}) {
    x += dx;
    QMouseEvent move(QEvent::MouseMove, QPointF(5, 5), QPointF(x, g.y()), Qt::NoButton,
                     Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(handle, &move);
  }
  EXPECT_DOUBLE_EQ(total, 7);
  QTest::mouseDClick(handle, Qt::LeftButton);
  EXPECT_EQ(taps, 1);
  // A grip 3 × 34 in 0xFFD8E7FF in the middle.
  const QImage img = handle->grab().toImage();
  EXPECT_EQ(img.pixelColor(5, 250).rgb(), QColor::fromRgba(0xFFD8E7FF).rgb());
}

TEST(AppLogo, DrawsTheLogoInARoundedSquare) {
  AppLogo logo(36, 0.26);
  EXPECT_EQ(logo.size(), QSize(36, 36));
  QImage img(36, 36, QImage::Format_ARGB32_Premultiplied);
  // A new QImage holds undefined pixels; without the fill the alpha of the corner could be
  // anything.
  img.fill(Qt::transparent);
  logo.render(&img);
  EXPECT_EQ(img.pixelColor(0, 0).alpha(), 0);     // rounded corner
  EXPECT_EQ(img.pixelColor(18, 2).alpha(), 255);  // asset drawn
}

TEST(AppSwitch, ThumbAndTrackFollowTheTheme) {
  AppUiScope dark(AppWorkbenchThemeId::d);
  // Both scopes exist at once, so each switch must take its colours from its own scope and not
  // from the application palette.
  AppUiScope light(AppWorkbenchThemeId::c);
  auto* d = new AppSwitch(&dark);
  auto* l = new AppSwitch(&light);
  EXPECT_EQ(d->thumbColor().rgba(), 0xFF93A4BBu);
  EXPECT_EQ(l->thumbColor(), QColor(Qt::white));
  l->setChecked(true);
  EXPECT_EQ(l->thumbColor().rgba(), 0xFF1F7A4Du);
  EXPECT_NEAR(l->trackColor().alphaF(), 0.34, 0.003);
  EXPECT_NEAR(d->trackColor().alphaF(), 0.72, 0.003);
  // The switch is still checked at this point: the disabled colour wins over the checked one.
  l->setEnabled(false);
  EXPECT_EQ(l->thumbColor().rgba(), 0xFF94A8A0u);
}
