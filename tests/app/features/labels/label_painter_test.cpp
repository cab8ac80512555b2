/*
 * Paints labels into an off-screen image and finds their plate, glyphs and halo again by colour,
 * to compare the bounding boxes with the text size that was measured beforehand. A painting test
 * first has the fixture's selector lay out the text, then paints it through a viewport, then scans
 * the pixels. The test font must be set before the text is measured, or sizes and pixels would
 * depend on the machine's fonts. The last test paints nothing and only asks a painter whether it
 * differs from an earlier one.
 */
#include "features/labels/label_painter.h"

#include <gtest/gtest.h>

#include <QPainter>

#include "support/label_test_font.h"
#include "support/map_paint_test_data.h"

namespace terrakit {
namespace {

using test::kPaintScale;
using test::kPaintSide;

// As large as the image, so a label anchored on the focus lands in its middle, which the tests
// expect at 100, 100.
const QSizeF kView(kPaintSide, kPaintSide);

class LabelPainterTest : public ::testing::Test {
protected:
  void SetUp() override { test::useCjkTestFont(); }

  // Takes the text and its size straight from the selector, without a placement run, so the test
  // decides anchor and offset. The size covers the text alone, not the padding of a plate.
  PlacedLabel label(const QString& text, const QString& styleId, QPointF anchor = {},
                    QPointF offset = {}) {
    const LabelStyle style = labelStyleById(styleId);
    const LabelParaEntry& e = selector._paragraph(text, style);
    return PlacedLabel{anchor.x(), anchor.y(), e.text, e.halo, e.size, style, offset};
  }
  static QImage paint(const QList<PlacedLabel>& labels, QColor background = Qt::transparent,
                      QPointF focus = {}, double bearing = 0) {
    QImage img(kPaintSide, kPaintSide, QImage::Format_ARGB32_Premultiplied);
    // A new QImage has undefined pixels, so it must be filled even when the background is
    // transparent.
    img.fill(background);
    QPainter p(&img);
    LabelPainter(std::make_shared<const QList<PlacedLabel>>(labels),
                 MapViewport{focus, kPaintScale, bearing, kView}, 1)
        .paint(p, kView);
    p.end();
    return img;
  }
  // Bounding box of the pixels that `pick` accepts.
  template <typename Pick>
  static QRect boxOf(const QImage& img, Pick pick) {
    // Uniting a null rectangle with a pixel gives that pixel. If nothing matches, the result stays
    // null and isValid() is false.
    QRect r;
    for (int y = 0; y < img.height(); ++y) {
      for (int x = 0; x < img.width(); ++x) {
        if (pick(img.pixelColor(x, y))) r |= QRect(x, y, 1, 1);
      }
    }
    return r;
  }

  LabelSelector selector;
};

TEST_F(LabelPainterTest, PlateIsARoundedRectangleAroundTheText) {
  const PlacedLabel l = label(QStringLiteral("林班 12"), QStringLiteral("plate"));
  const QImage img = paint({l});
  // The plate colour 0xCC37474F, opaque enough to find; the white text lies on it.
  const QRect plate = boxOf(img, [](QColor c) { return c.alpha() > 100; });
  // The plate adds 4 px left and right and 2 px above and below the text, hence 8 and 4.
  EXPECT_NEAR(plate.width(), l.size.width() + 8, 1.0);
  EXPECT_NEAR(plate.height(), l.size.height() + 4, 1.0);
  // QRect::center() rounds down to a whole pixel: columns 90 to 109 give 99 although their middle
  // is 100, so half a pixel is added.
  EXPECT_NEAR(plate.center().x() + 0.5, 100, 1.0);
  EXPECT_NEAR(plate.center().y() + 0.5, 100, 1.0);
  // Rounded corners: the very corner pixel is lighter than the middle of the edge.
  EXPECT_LT(img.pixelColor(plate.topLeft()).alpha(),
            img.pixelColor(plate.center().x(), plate.top()).alpha());
  // The plate's red is only 0x37 = 55, so a red above 200 finds just the white glyphs.
  const QRect text = boxOf(img, [](QColor c) { return c.red() > 200 && c.alpha() > 200; });
  ASSERT_TRUE(text.isValid());
  EXPECT_TRUE(plate.contains(text));
  EXPECT_NEAR(text.center().x(), 100, 2.0);
}

TEST_F(LabelPainterTest, HaloSurroundsTheText) {
  const PlacedLabel l = label(QStringLiteral("小班"), QStringLiteral("standard"));
  // An opaque green fits neither filter below: its green of 128 is too high for the dark text, its
  // red and blue of 0 too low for the halo.
  const QImage img = paint({l}, QColor(0, 128, 0));
  const QRect dark = boxOf(img, [](QColor c) { return c.red() < 80 && c.green() < 80; });
  const QRect white = boxOf(img, [](QColor c) { return c.red() > 200 && c.blue() > 200; });
  ASSERT_TRUE(dark.isValid());
  ASSERT_TRUE(white.isValid());
  // The white outline lies about 1.5 px around the glyphs on every side.
  EXPECT_TRUE(white.contains(dark));
  for (int d : {dark.left() - white.left(), white.right() - dark.right(), dark.top() - white.top(),
                white.bottom() - dark.bottom()}) {
    // The range allows for the soft edges of a 1.5 px outline, whose outer pixels may fall on
    // either side of the colour limits.
    EXPECT_GE(d, 1);
    EXPECT_LE(d, 3);
  }
  EXPECT_NEAR(dark.center().x(), 100, 2.0);
  EXPECT_NEAR(dark.center().y(), 100, 2.0);
  // The text itself lies within its measured size.
  EXPECT_LE(dark.width(), l.size.width() + 1);
  EXPECT_LE(dark.height(), l.size.height() + 1);
}

TEST_F(LabelPainterTest, LabelsFollowTheViewAndTheirOffsets) {
  // Anchor 40 px right of the focus, label moved 30 px up; the view turned by 90°.
  const PlacedLabel l = label(QStringLiteral("井"), QStringLiteral("plate"),
                              QPointF(40 / kPaintScale, 0), QPointF(0, -30));
  const auto plateBox = [](const QImage& img) {
    return boxOf(img, [](QColor c) { return c.alpha() > 100; });
  };
  const QRect flat = plateBox(paint({l}));
  EXPECT_NEAR(flat.center().x() + 0.5, 140, 1.0);
  EXPECT_NEAR(flat.center().y() + 0.5, 70, 1.0);
  // The turn moves the anchor from 40 px right of the centre to 40 px below it, at 100, 140. The
  // offset stays in screen pixels and is not turned, so the label ends at 140 - 30 = 110.
  const QRect turned = plateBox(paint({l}, Qt::transparent, {}, M_PI / 2));
  EXPECT_NEAR(turned.center().x() + 0.5, 100, 1.0);
  EXPECT_NEAR(turned.center().y() + 0.5, 110, 1.0);
}

TEST_F(LabelPainterTest, ShouldRepaint) {
  auto list = std::make_shared<const QList<PlacedLabel>>();
  // Each painter below differs from this one in a single argument, so every check proves that this
  // argument alone calls for a repaint.
  const LabelPainter base(list, MapViewport{QPointF{}, 10, 0, kView}, 3);
  EXPECT_FALSE(LabelPainter(list, MapViewport{QPointF{}, 10, 0, kView}, 3).shouldRepaint(base));
  EXPECT_TRUE(LabelPainter(list, MapViewport{QPointF{}, 10, 0, kView}, 4).shouldRepaint(base));
  EXPECT_TRUE(LabelPainter(list, MapViewport{QPointF{1, 0}, 10, 0, kView}, 3).shouldRepaint(base));
  EXPECT_TRUE(LabelPainter(list, MapViewport{QPointF{}, 11, 0, kView}, 3).shouldRepaint(base));
  EXPECT_TRUE(LabelPainter(list, MapViewport{QPointF{}, 10, 0.1, kView}, 3).shouldRepaint(base));
  EXPECT_TRUE(
      LabelPainter(list, MapViewport{QPointF{}, 10, 0, QSizeF(1, 1)}, 3).shouldRepaint(base));
  // Both lists are empty and so equal in content, yet a repaint is due: what counts is the shared
  // list object, not its labels.
  auto equal = std::make_shared<const QList<PlacedLabel>>();
  EXPECT_TRUE(LabelPainter(equal, MapViewport{QPointF{}, 10, 0, kView}, 3).shouldRepaint(base));
}

}  // namespace
}  // namespace terrakit
