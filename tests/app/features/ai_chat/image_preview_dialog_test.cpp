// The chat's image preview: fitted inside the window, zoomed with the wheel and the buttons up
// to 5× and back, dragged while zoomed, paged with its buttons and the arrow keys, closed with
// Esc or its cross.
#include "features/ai_chat/image_preview_dialog.h"

#include "support/open_dialog.h"
#include "support/wait.h"

#include <QApplication>
#include <QBuffer>
#include <QImage>
#include <QLabel>
#include <QMouseEvent>
#include <QPointer>
#include <QTest>
#include <QToolButton>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <cmath>

namespace terrakit {
namespace {

QByteArray pngBytes(int width, int height, QColor colour) {
  QImage image(width, height, QImage::Format_ARGB32);
  image.fill(colour);
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return bytes;
}

void wheel(QWidget* w, QPointF at, int notches) {
  QWheelEvent e(at, w->mapToGlobal(at), QPoint(), QPoint(0, notches * 120), Qt::NoButton,
                Qt::NoModifier, Qt::NoScrollPhase, false);
  QApplication::sendEvent(w, &e);
}

void drag(QWidget* w, QPointF from, QPointF to) {
  QMouseEvent press(QEvent::MouseButtonPress, from, w->mapToGlobal(from), Qt::LeftButton,
                    Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(w, &press);
  QMouseEvent move(QEvent::MouseMove, to, w->mapToGlobal(to), Qt::NoButton, Qt::LeftButton,
                   Qt::NoModifier);
  QApplication::sendEvent(w, &move);
  QMouseEvent release(QEvent::MouseButtonRelease, to, w->mapToGlobal(to), Qt::LeftButton,
                      Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(w, &release);
}

bool inside(const QRectF& outer, const QRectF& inner) {
  return outer.adjusted(-0.5, -0.5, 0.5, 0.5).contains(inner);
}

class ImagePreview : public ::testing::Test {
protected:
  void SetUp() override {
    host.resize(1000, 700);
    host.show();
  }
  // Opens the preview over `host` and waits until it is laid out.
  ImagePreviewDialog* open(const QList<QByteArray>& images, int index) {
    closed = showImagePreview(&host, images, index);
    auto* d = test::waitForOpenDialog<ImagePreviewDialog>();
    if (!d) return nullptr;
    const bool laidOut = QTest::qWaitFor(
        [&] { return d->canvas()->isVisible() && d->canvas()->width() > 100; }, test::kHangGuardMs);
    EXPECT_TRUE(laidOut);
    return d;
  }

  QWidget host;
  QFuture<void> closed;
};

}  // namespace

TEST_F(ImagePreview, TwoImagesFitZoomPanPageAndClose) {
  const QList<QByteArray> images{pngBytes(3000, 2000, Qt::red), pngBytes(40, 30, Qt::blue)};
  QPointer<ImagePreviewDialog> d = open(images, 0);
  ASSERT_TRUE(d);
  ImagePreviewCanvas* canvas = d->canvas();
  const QRectF view = canvas->rect();

  // Covers the window; the large photo is fitted inside its page, its proportions kept.
  EXPECT_EQ(d->geometry(), host.geometry());
  EXPECT_EQ(d->index(), 0);
  EXPECT_TRUE(d->counter()->isVisible());
  EXPECT_EQ(d->counter()->text(), QStringLiteral("1 / 2"));
  EXPECT_TRUE(d->previousButton()->isVisible());
  EXPECT_TRUE(d->nextButton()->isVisible());
  EXPECT_FALSE(d->previousButton()->isEnabled());
  EXPECT_TRUE(d->nextButton()->isEnabled());
  const QRectF fitted = canvas->imageRect();
  EXPECT_TRUE(inside(view, fitted)) << fitted.width() << "x" << fitted.height();
  EXPECT_NEAR(fitted.width() / fitted.height(), 1.5, 0.01);
  EXPECT_TRUE(std::abs(fitted.width() - view.width()) < 1 ||
              std::abs(fitted.height() - view.height()) < 1);
  EXPECT_NEAR(fitted.center().x(), view.center().x(), 1);
  EXPECT_EQ(canvas->zoom(), 1.0);
  EXPECT_FALSE(d->zoomOutButton()->isEnabled());

  // Unzoomed, a drag moves nothing.
  drag(canvas, view.center(), view.center() + QPointF(80, 60));
  EXPECT_EQ(canvas->imageRect(), fitted);

  // The wheel zooms about the pointer: the image point under it stays put.
  const QPointF at = fitted.topLeft() + QPointF(fitted.width() * 0.3, fitted.height() * 0.4);
  wheel(canvas, at, 3);
  EXPECT_NEAR(canvas->zoom(), std::pow(ImagePreviewCanvas::kWheelStep, 3), 1e-9);
  const QRectF zoomed = canvas->imageRect();
  EXPECT_NEAR(zoomed.left() + zoomed.width() * 0.3, at.x(), 0.5);
  EXPECT_NEAR(zoomed.top() + zoomed.height() * 0.4, at.y(), 0.5);
  EXPECT_TRUE(d->zoomOutButton()->isEnabled());

  // Never past 5×.
  wheel(canvas, view.center(), 40);
  EXPECT_EQ(canvas->zoom(), ImagePreviewCanvas::kMaxZoom);
  EXPECT_NEAR(canvas->imageRect().width(), fitted.width() * 5, 0.5);
  EXPECT_FALSE(d->zoomInButton()->isEnabled());

  // Zoomed, a drag pans the image, but its edges never come inside the view.
  const QRectF before = canvas->imageRect();
  drag(canvas, view.center(), view.center() + QPointF(60, -40));
  EXPECT_NEAR(canvas->imageRect().left() - before.left(), 60, 0.5);
  EXPECT_NEAR(canvas->imageRect().top() - before.top(), -40, 0.5);
  drag(canvas, view.center(), view.center() + QPointF(100000, 100000));
  EXPECT_NEAR(canvas->imageRect().left(), 0, 0.5);
  EXPECT_NEAR(canvas->imageRect().top(), 0, 0.5);
  EXPECT_TRUE(inside(canvas->imageRect(), view));

  // The buttons zoom back down to the fitted, centred image, and up again.
  for (int i = 0; i < 10 && d->zoomOutButton()->isEnabled(); ++i) d->zoomOutButton()->click();
  EXPECT_EQ(canvas->zoom(), 1.0);
  EXPECT_NEAR(canvas->imageRect().left(), fitted.left(), 0.5);
  EXPECT_NEAR(canvas->imageRect().top(), fitted.top(), 0.5);
  d->zoomInButton()->click();
  EXPECT_NEAR(canvas->zoom(), ImagePreviewCanvas::kButtonStep, 1e-9);

  // The next button pages to the second image, unzoomed; a small image keeps its own size.
  d->nextButton()->click();
  EXPECT_EQ(d->index(), 1);
  EXPECT_EQ(d->counter()->text(), QStringLiteral("2 / 2"));
  EXPECT_EQ(canvas->zoom(), 1.0);
  EXPECT_EQ(canvas->imageRect().size(), QSizeF(40, 30));
  EXPECT_NEAR(canvas->imageRect().center().x(), view.center().x(), 0.5);
  EXPECT_NEAR(canvas->imageRect().center().y(), view.center().y(), 0.5);
  EXPECT_FALSE(d->nextButton()->isEnabled());
  EXPECT_TRUE(d->previousButton()->isEnabled());

  // The arrow keys page too, stopping at either end.
  QTest::keyClick(d, Qt::Key_Right);
  EXPECT_EQ(d->index(), 1);
  QTest::keyClick(d, Qt::Key_Left);
  EXPECT_EQ(d->index(), 0);
  EXPECT_EQ(d->counter()->text(), QStringLiteral("1 / 2"));
  QTest::keyClick(d, Qt::Key_Left);
  EXPECT_EQ(d->index(), 0);
  QTest::keyClick(d, Qt::Key_Right);
  EXPECT_EQ(d->index(), 1);
  d->previousButton()->click();
  EXPECT_EQ(d->index(), 0);

  // Esc closes it and completes the preview.
  QTest::keyClick(d, Qt::Key_Escape);
  ASSERT_TRUE(QTest::qWaitFor([&] { return closed.isFinished() && !d; }, test::kHangGuardMs));
}

TEST_F(ImagePreview, OneImageHasNoPagingAndAnUnreadableOneNoZoom) {
  QPointer<ImagePreviewDialog> d = open({pngBytes(640, 480, Qt::green)}, 3);
  ASSERT_TRUE(d);
  EXPECT_EQ(d->index(), 0);
  EXPECT_FALSE(d->counter()->isVisible());
  EXPECT_FALSE(d->previousButton()->isVisible());
  EXPECT_FALSE(d->nextButton()->isVisible());
  EXPECT_TRUE(d->zoomInButton()->isEnabled());
  d->closeButton()->click();
  ASSERT_TRUE(QTest::qWaitFor([&] { return closed.isFinished() && !d; }, test::kHangGuardMs));

  d = open({QByteArray("not an image")}, 0);
  ASSERT_TRUE(d);
  EXPECT_TRUE(d->canvas()->pixmap().isNull());
  EXPECT_FALSE(d->zoomInButton()->isEnabled());
  EXPECT_FALSE(d->zoomOutButton()->isEnabled());
  wheel(d->canvas(), d->canvas()->rect().center(), 3);
  EXPECT_EQ(d->canvas()->zoom(), 1.0);
  QTest::keyClick(d, Qt::Key_Escape);
  ASSERT_TRUE(QTest::qWaitFor([&] { return closed.isFinished() && !d; }, test::kHangGuardMs));
}

}  // namespace terrakit
