// The built-in base-map card: rows, ticks, reordering, placement and closing.
#include "features/layer_panel/base_map_card.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QTest>
#include <QToolButton>

#include "features/map/parts/map_panels_part.h"
#include "support/map_view_fixture.h"
#include "support/wait.h"

namespace terrakit {
namespace {

class BaseMapCardTest : public test::MapViewFixture {
protected:
  void SetUp() override {
    MapViewFixture::SetUp();
    // Replaces whatever base maps the view came with, so that indexes 0, 1 and 2 mean the three
    // sources below in this order.
    state().layers().setBaseMaps({});
    for (const char* name : {"影像", "地形", "街道"}) {
      auto s = std::make_shared<BaseMapSource>();
      s->name = QString::fromUtf8(name);
      state().layers().appendBaseMap(s);
    }
    view->resize(800, 600);
    anchor = new QWidget(view.get());
    // In an 800 by 600 view this leaves 550 pixels above the anchor for the card to open into.
    anchor->setGeometry(700, 550, 40, 30);
    bus.baseMapCardLink.anchor = anchor;
    view->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get(), test::kHangGuardMs));
  }
  BaseMapPortal* portal() { return view->findChild<BaseMapPortal*>(); }
  QStringList names() {
    QStringList out;
    for (const auto& s : state().layers().baseMaps()) out << s->name;
    return out;
  }

  QWidget* anchor = nullptr;
};

// A gap counts the spaces between the rows before anything moves, 0 being above the first row and
// 3 below the last. Taking row 0 out shifts the later gaps up by one, so gap 2 becomes index 1.
// Gaps 1 and 2 both touch row 1 and leave it in place.
TEST_F(BaseMapCardTest, ReorderingMovesTheEntryToTheDropGap) {
  const struct {
    int from, gap;
    QStringList expected;
  } cases[] = {
      {0, 2, {"地形", "影像", "街道"}},  // moving down lands one above the gap
      {0, 3, {"地形", "街道", "影像"}}, {2, 0, {"街道", "影像", "地形"}},
      {1, 1, {"影像", "地形", "街道"}}, {1, 2, {"影像", "地形", "街道"}},
      {0, 4, {"影像", "地形", "街道"}},  // out of range: nothing
  };
  for (const auto& c : cases) {
    const QList<std::shared_ptr<BaseMapSource>> before = state().layers().baseMaps();
    state().panels()._reorderBaseMaps(c.from, c.gap);
    EXPECT_EQ(names(), c.expected) << c.from << "→" << c.gap;
    // Puts the saved order back, so each case starts from the same three rows.
    state().layers().setBaseMaps(before);
  }
}

TEST_F(BaseMapCardTest, OpensAboveTheAnchorListsTicksAndCloses) {
  ASSERT_NE(portal(), nullptr);
  EXPECT_TRUE(portal()->isHidden());
  bus.showBaseMapCard.setValue(true);
  ASSERT_FALSE(portal()->isHidden());
  BaseMapCard* card = portal()->card();
  ASSERT_FALSE(card->isHidden());
  EXPECT_EQ(card->width(), BaseMapCard::kWidth);
  // Lower right corner 8 above the anchor's upper right corner.
  EXPECT_EQ(card->geometry().right(), anchor->geometry().right());
  // QRect::bottom() is top + height - 1, hence the + 1. With the anchor's top at 550 the card's
  // lower edge lies at 542.
  EXPECT_EQ(card->geometry().bottom() + 1, anchor->geometry().top() - 8);
  ASSERT_EQ(card->rows().size(), 3);
  EXPECT_EQ(card->rows()[1]->objectName(), QStringLiteral("base_地形"));

  card->checkBoxAt(1)->click();
  EXPECT_TRUE(state().layers().baseMaps()[1]->visible);
  EXPECT_TRUE(card->checkBoxAt(1)->isChecked());

  // Drag the first row's grip below the last row.
  QWidget* grip = card->gripAt(0);
  QTest::mousePress(grip, Qt::LeftButton);
  // The release takes grip coordinates, so the spot 4 pixels below the last row is mapped into
  // them. No move event is sent: the release position alone decides the drop, which equals the
  // move from 0 to gap 3.
  const QPoint below = grip->mapFrom(card->rows()[2]->parentWidget(),
                                     card->rows()[2]->geometry().bottomLeft() + QPoint(0, 4));
  QTest::mouseRelease(grip, Qt::LeftButton, {}, below);
  EXPECT_EQ(names(), (QStringList{"地形", "街道", "影像"}));
  ASSERT_EQ(card->rows().size(), 3);
  EXPECT_EQ(card->rows()[2]->objectName(), QStringLiteral("base_影像"));

  // A tap beside the card closes it, as does its close button.
  QTest::mouseClick(portal(), Qt::LeftButton, {}, QPoint(10, 10));
  EXPECT_FALSE(bus.showBaseMapCard.value());
  EXPECT_TRUE(portal()->isHidden());
  bus.showBaseMapCard.setValue(true);
  card->findChild<QToolButton*>(QStringLiteral("baseMapCardClose"))->click();
  EXPECT_FALSE(bus.showBaseMapCard.value());

  // Without its anchor on screen the card stays hidden.
  anchor->hide();
  // The request flag is on here, so it is the hidden anchor that holds the card back.
  bus.showBaseMapCard.setValue(true);
  EXPECT_TRUE(card->isHidden());
}

}  // namespace
}  // namespace terrakit
