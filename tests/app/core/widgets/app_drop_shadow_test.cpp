// A widget's shadow drawn beside it: where it stands and what it follows, how it looks, and
// that repaints inside the widget never blur it again.
#include "core/widgets/app_drop_shadow.h"

#include <QApplication>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPointer>

#include <gtest/gtest.h>

using namespace terrakit;

namespace {

// A white card.
class Card : public QWidget {
public:
  using QWidget::QWidget;

protected:
  void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), Qt::white); }
};

void settle() {
  for (int i = 0; i < 3; ++i) QApplication::processEvents();
}

int darkness(const QImage& image, int x, int y) { return 255 - qGray(image.pixel(x, y)); }

}  // namespace

TEST(AppDropShadow, FollowsItsWidgetAndStandsJustBelowIt) {
  QWidget page;
  page.resize(400, 300);
  auto* before = new QWidget(&page);
  auto* card = new Card(&page);
  auto* after = new QWidget(&page);
  card->setGeometry(100, 80, 160, 100);
  auto* shadow = new AppDropShadow(card);
  shadow->setLook({12, QPointF(0, 4), QColor(0, 0, 0, 80), 10});
  page.show();
  settle();

  const auto expected = [&] {
    return card->geometry().adjusted(-13, -13, 13, 13).translated(0, 4);
  };
  EXPECT_EQ(shadow->geometry(), expected());
  EXPECT_TRUE(shadow->isVisible());
  EXPECT_EQ(card->graphicsEffect(), nullptr);
  // Just below the card in the stacking, also once the card is raised.
  const auto order = [&] {
    return page.children().indexOf(card) - page.children().indexOf(shadow);
  };
  EXPECT_EQ(order(), 1);
  card->raise();
  settle();
  EXPECT_EQ(order(), 1);
  EXPECT_GT(page.children().indexOf(shadow), page.children().indexOf(after));
  before->raise();
  card->setGeometry(20, 30, 200, 120);
  EXPECT_EQ(shadow->geometry(), expected());
  // Where the parent ends, so does the shadow.
  card->setGeometry(60, 150, 200, 140);
  ASSERT_NE(expected().intersected(page.rect()), expected());
  EXPECT_EQ(shadow->geometry(), expected().intersected(page.rect()));
  page.resize(400, 400);
  EXPECT_EQ(shadow->geometry(), expected());
  card->hide();
  EXPECT_FALSE(shadow->isVisible());
  card->show();
  EXPECT_TRUE(shadow->isVisible());
  // A shadow lets the pointer through to what lies under it.
  EXPECT_TRUE(shadow->testAttribute(Qt::WA_TransparentForMouseEvents));

  QPointer<AppDropShadow> gone = shadow;
  delete card;
  settle();
  QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(gone.isNull());
}

TEST(AppDropShadow, IsDarkestAtTheWidgetAndFadesOut) {
  QWidget page;
  page.setAutoFillBackground(true);
  QPalette palette = page.palette();
  palette.setColor(QPalette::Window, Qt::white);
  page.setPalette(palette);
  page.resize(300, 240);
  auto* card = new Card(&page);
  card->setGeometry(60, 40, 160, 120);
  auto* shadow = new AppDropShadow(card);
  shadow->setLook({16, QPointF(0, 4), QColor(0, 0, 0, 120), 10});
  page.show();
  settle();
  const QImage shot = page.grab().toImage();
  const int x = 140, below = card->geometry().bottom() + 1;
  EXPECT_GT(darkness(shot, x, below), 15) << "no shadow under the card";
  EXPECT_GT(darkness(shot, x, below), darkness(shot, x, below + 8)) << "it does not fade";
  EXPECT_LE(darkness(shot, x, below + 18), 2) << "it reaches past its blur";
  EXPECT_EQ(darkness(shot, x, 100), 0) << "the card is drawn over its shadow";
}

// A caret blinking in a field inside the widget blurs nothing again: the shadow's image is made
// once per size.
TEST(AppDropShadow, RepaintsInsideTheWidgetLeaveTheShadowAlone) {
  QWidget page;
  page.resize(500, 400);
  auto* card = new Card(&page);
  card->setGeometry(50, 50, 360, 260);
  auto* field = new QPlainTextEdit(card);
  field->setGeometry(20, 180, 320, 60);
  auto* shadow = new AppDropShadow(card);
  shadow->setLook({16, QPointF(0, 4), QColor(0, 0, 0, 80), 10});
  page.show();
  settle();
  ASSERT_EQ(shadow->imagesMade(), 1);
  for (int i = 0; i < 20; ++i) {
    field->viewport()->update(QRect(10, 10, 2, 16));  // where a caret blinks
    settle();
  }
  EXPECT_EQ(shadow->imagesMade(), 1);
  card->resize(300, 200);
  settle();
  EXPECT_EQ(shadow->imagesMade(), 2) << "a new size makes a new image";
}
