// The main window on the display: a window that grows (maximised, say) shows its background
// colour in the room it gains until it has been painted again, never the pixels that were on
// the screen there before, which look like a second copy of the window.
#include "platform/main_window.h"
#include "screens/screen_fit.h"
#include "support/wait.h"

#include <QGuiApplication>
#include <QScreen>
#include <QTest>

#include <gtest/gtest.h>

using namespace terrakit;

namespace {

QImage grabScreen(QRect rect) {
  return QGuiApplication::primaryScreen()
      ->grabWindow(0, rect.x(), rect.y(), rect.width(), rect.height())
      .toImage()
      .convertToFormat(QImage::Format_RGB32);
}

// How many pixels of `image` are `colour`, give or take a little.
int pixelsOf(const QImage& image, QColor colour) {
  int n = 0;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      const QColor c = QColor::fromRgb(image.pixel(x, y));
      if (std::abs(c.red() - colour.red()) + std::abs(c.green() - colour.green()) +
              std::abs(c.blue() - colour.blue()) <
          24) {
        ++n;
      }
    }
  }
  return n;
}

}  // namespace

TEST(MainWindowScreen, RoomAGrowingWindowGainsShowsItsBackgroundNotTheOldScreen) {
  const QColor background(Qt::white);
  const QColor drawn(20, 90, 220);
  MainWindow window;
  window.setWindowFlag(Qt::FramelessWindowHint, true);
  QPalette windowPalette = window.palette();
  windowPalette.setColor(QPalette::Window, background);
  window.setPalette(windowPalette);
  window.setAutoFillBackground(true);
  auto* content = new QWidget;
  QPalette contentPalette = content->palette();
  contentPalette.setColor(QPalette::Window, drawn);
  content->setPalette(contentPalette);
  content->setAutoFillBackground(true);
  window.setContent(content);

  const QRect before(100, 100, 400, 300);
  ASSERT_TRUE(test::showOnScreen(&window, before.size(), before.topLeft()));
  const QRect inside(before.center() - QPoint(20, 20), QSize(40, 40));
  ASSERT_TRUE(QTest::qWaitFor([&] { return pixelsOf(grabScreen(inside), drawn) == 40 * 40; },
                              test::kHangGuardMs));

  // Grown, and looked at before the application has had a turn to paint: the server keeps the
  // old picture in the top-left corner, and the rest of the window (here a corner of where the
  // window stood) must show the window's background.
  window.setGeometry(0, 0, 800, 600);
  const QRect uncovered(before.right() - 50, before.bottom() - 50, 40, 40);
  const QImage gained = grabScreen(uncovered);
  EXPECT_EQ(pixelsOf(gained, drawn), 0) << "the old window still shows in the room it gained";
  EXPECT_EQ(pixelsOf(gained, background), 40 * 40);

  // Once painted, the content fills the window.
  EXPECT_TRUE(QTest::qWaitFor([&] { return pixelsOf(grabScreen(uncovered), drawn) == 40 * 40; },
                              test::kHangGuardMs));
}
