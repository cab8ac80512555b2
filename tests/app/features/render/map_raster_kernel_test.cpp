/*
 * Checks the software rasteriser pixel by pixel: shapes are drawn into a premultiplied image, and
 * the alpha or colour left in chosen pixels is compared with values worked out by hand or with
 * QPainter's own result. The kernel writes straight into the buffer of a QImage the test owns, so
 * the picture can be read as soon as a call returns. Points travel as one flat list, with a second
 * list giving the index where each ring or line begins.
 */
#include "features/render/map_raster_kernel.h"

#include <gtest/gtest.h>

#include <QPainter>
#include <QPainterPath>

#include <cmath>
#include <random>
#include <vector>

namespace terrakit {
namespace {

QImage blank(int w = 64, int h = 64) {
  QImage img(w, h, QImage::Format_ARGB32_Premultiplied);
  // A new QImage holds uninitialised memory, so without this fill the alpha checks would read
  // leftovers.
  img.fill(Qt::transparent);
  return img;
}

MapRasterKernel kernelOn(QImage& img) {
  // bits() detaches a shared image before handing out its buffer, and the kernel draws through
  // that raw pointer, so img must outlive the kernel.
  return MapRasterKernel(img.bits(), img.width(), img.height(), img.bytesPerLine());
}

int alpha(const QImage& img, int x, int y) { return qAlpha(img.pixel(x, y)); }

TEST(MapRasterKernelTest, CoverageIsTheAreaOfEachPixelCovered) {
  QImage img = blank();
  // A box from (10.25, 20) to (20.5, 30.75), opaque white.
  const std::vector<QPointF> box = {{10.25, 20}, {20.5, 20}, {20.5, 30.75}, {10.25, 30.75}};
  const std::vector<int> starts = {0};
  kernelOn(img).fillEvenOdd(box, starts, 0xFFFFFFFF);
  EXPECT_EQ(alpha(img, 9, 25), 0);
  // Pixel 10 is covered from 10.25 to 11, and 0.75 × 255 = 191.25. The tolerance of 1 leaves room
  // for rounding.
  EXPECT_NEAR(alpha(img, 10, 25), 191, 1);  // three quarters
  EXPECT_EQ(alpha(img, 15, 25), 255);
  EXPECT_NEAR(alpha(img, 20, 25), 128, 1);  // half
  EXPECT_NEAR(alpha(img, 15, 30), 191, 1);
  EXPECT_NEAR(alpha(img, 20, 30), 96, 1);  // half of three quarters
  EXPECT_EQ(alpha(img, 15, 31), 0);
}

TEST(MapRasterKernelTest, EvenOddLeavesHolesWhateverTheirDirection) {
  for (bool reversedHole : {false, true}) {
    QImage img = blank();
    std::vector<QPointF> pts = {{8, 8}, {56, 8}, {56, 56}, {8, 56}};
    std::vector<QPointF> hole = {{24, 24}, {40, 24}, {40, 40}, {24, 40}};
    if (reversedHole) std::reverse(hole.begin(), hole.end());
    pts.insert(pts.end(), hole.begin(), hole.end());
    // The outer ring takes points 0 to 3 and the hole begins at 4. A ray from (32, 32) crosses
    // both rings, an even count, so the direction of the hole must not matter.
    const std::vector<int> starts = {0, 4};
    kernelOn(img).fillEvenOdd(pts, starts, qPremultiply(qRgba(0, 0, 255, 64)));
    EXPECT_EQ(alpha(img, 12, 12), 64);
    EXPECT_EQ(alpha(img, 32, 32), 0) << reversedHole;
  }
}

TEST(MapRasterKernelTest, FillsMatchTheRasterEngineForRandomPolygons) {
  std::mt19937 rng(3);
  // The range runs 8 px past the 64 px target on both sides, so clipping is compared as well as
  // coverage.
  std::uniform_real_distribution<double> coord(-8, 72);
  for (int round = 0; round < 20; ++round) {
    std::vector<QPointF> pts;
    for (int i = 0; i < 7; ++i) pts.emplace_back(coord(rng), coord(rng));
    QImage ours = blank(), theirs = blank();
    kernelOn(ours).fillEvenOdd(pts, std::vector<int>{0}, 0xFFFFFFFF);
    QPainter p(&theirs);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    p.drawPolygon(pts.data(), int(pts.size()), Qt::OddEvenFill);
    p.end();
    int worst = 0;
    for (int y = 0; y < 64; ++y)
      for (int x = 0; x < 64; ++x)
        worst = std::max(worst, std::abs(alpha(ours, x, y) - alpha(theirs, x, y)));
    EXPECT_LE(worst, 4) << round;
  }
}

TEST(MapRasterKernelTest, ThinStrokesCoverTheirWidth) {
  QImage img = blank();
  // A closed square of 1 px lines on pixel centres, drawn half transparent.
  const std::vector<QPointF> square = {{10.5, 10.5}, {40.5, 10.5}, {40.5, 40.5}, {10.5, 40.5}};
  // A 1 px line centred on y = 10.5 spans exactly 10 to 11: row 10 gets the full alpha of 128 and
  // its neighbours get nothing.
  kernelOn(img).strokeThin(square, std::vector<int>{0}, true, 1.0,
                           qPremultiply(qRgba(0, 0, 0, 128)));
  EXPECT_EQ(alpha(img, 25, 10), 128);
  EXPECT_EQ(alpha(img, 25, 9), 0);
  EXPECT_EQ(alpha(img, 25, 11), 0);
  EXPECT_EQ(alpha(img, 10, 25), 128);  // the closing side
  EXPECT_EQ(alpha(img, 10, 10), 128);  // corners are covered once
  EXPECT_EQ(alpha(img, 25, 25), 0);

  // Open, half a pixel wide: half the ink.
  QImage line = blank();
  kernelOn(line).strokeThin(std::vector<QPointF>{{5, 30.5}, {50, 30.5}}, std::vector<int>{0}, false,
                            0.5, 0xFFFFFFFF);
  EXPECT_NEAR(alpha(line, 20, 30), 128, 1);
  EXPECT_EQ(alpha(line, 20, 31), 0);
}

TEST(MapRasterKernelTest, ShapesAreClippedToTheTarget) {
  QImage img = blank(16, 16);
  // Far larger than the target, crossing every side.
  const std::vector<QPointF> big = {{-100, -50}, {200, -40}, {150, 300}, {-80, 120}};
  kernelOn(img).fillEvenOdd(big, std::vector<int>{0}, 0xFFFFFFFF);
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) ASSERT_EQ(alpha(img, x, y), 255);
  // The edges of this outline pass outside the 16 × 16 target, so the black stroke must not reach
  // the white centre.
  kernelOn(img).strokeThin(big, std::vector<int>{0}, true, 1, 0xFF000000);
  EXPECT_EQ(img.pixel(8, 8), 0xFFFFFFFFu);
}

TEST(MapRasterKernelTest, StampsBlendOverAndClip) {
  QImage img(8, 8, QImage::Format_ARGB32_Premultiplied);
  img.fill(qRgba(255, 0, 0, 255));
  QImage sprite(4, 4, QImage::Format_ARGB32_Premultiplied);
  sprite.fill(qPremultiply(qRgba(0, 0, 255, 128)));
  auto k = kernelOn(img);
  k.stamp(sprite, 6, -2);  // only the 2 × 2 corner lands
  const QColor c = img.pixelColor(7, 1);
  // Source over leaves red at 255 × (1 − 128 / 255) = 127, while the sprite adds its premultiplied
  // blue of 128.
  EXPECT_NEAR(c.red(), 127, 1);
  EXPECT_NEAR(c.blue(), 128, 1);
  EXPECT_EQ(img.pixel(5, 1), qRgba(255, 0, 0, 255));
  EXPECT_EQ(img.pixel(7, 2), qRgba(255, 0, 0, 255));
}

}  // namespace
}  // namespace terrakit
