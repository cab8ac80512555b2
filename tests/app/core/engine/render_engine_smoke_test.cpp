// The binding driving our own libmivo_render, found beside the test program, on this machine's
// OpenGL ES.
#include <gtest/gtest.h>

#include <QPointF>
#include <QRectF>
#include <QSizeF>

#include <cmath>

#include "core/engine/render_engine.h"
#include "features/viewport/map_view_transform.h"

namespace terrakit {
namespace {

// Sets MIVOR_ALLOW_SOFTWARE for a scope and restores it.
class AllowSoftware {
public:
  explicit AllowSoftware(bool allow)
      : _had(qEnvironmentVariableIsSet("MIVOR_ALLOW_SOFTWARE")),
        _before(qgetenv("MIVOR_ALLOW_SOFTWARE")) {
    if (allow)
      qputenv("MIVOR_ALLOW_SOFTWARE", "1");
    else
      qunsetenv("MIVOR_ALLOW_SOFTWARE");
  }
  ~AllowSoftware() {
    if (_had)
      qputenv("MIVOR_ALLOW_SOFTWARE", _before);
    else
      qunsetenv("MIVOR_ALLOW_SOFTWARE");
  }

private:
  bool _had;
  QByteArray _before;
};

struct Rgba {
  int r, g, b, a;
};

Rgba pixel(const QByteArray& frame, int width, int col, int row) {
  const auto* p = reinterpret_cast<const uchar*>(frame.constData()) + (row * width + col) * 4;
  return {p[0], p[1], p[2], p[3]};
}

class RenderEngineSmoke : public ::testing::Test {
protected:
  void SetUp() override {
    RenderLibrary::setSearchDirForTesting({});
    engine = RenderEngine::create(64, 64);
    ASSERT_TRUE(engine) << "no EGL display or OpenGL ES 3 context on this machine";
    ASSERT_EQ(engine->outputPath(), RenderOutputPath::rgbaReadback);
  }
  std::unique_ptr<RenderEngine> engine;
};

TEST_F(RenderEngineSmoke, ARedPolygonWithAHoleIsRedAroundTheHole) {
  AllowSoftware allow(true);
  EXPECT_FALSE(engine->isSoftware());
  // Mercator square ±0.4 with a hole ±0.1, at 64 px per unit around (0.2, 0.1).
  const double cx = 0.2, cy = 0.1, s = 64;
  const auto ring = [&](double h) {
    return Float32Array{float(cx - h), float(cy - h), float(cx + h), float(cy - h), float(cx + h),
                        float(cy + h), float(cx - h), float(cy + h), float(cx - h), float(cy - h)};
  };
  Float32Array xy = ring(0.4);
  xy.append(ring(0.1));
  engine->setView(cx, cy, s);
  engine->addPolygons(xy, Uint32Array{5, 5}, Uint32Array{0, 1}, 0xFF0000FFu, 0);
  const QByteArray frame = engine->renderView();
  ASSERT_EQ(frame.size(), 64 * 64 * 4);
  const Rgba inside = pixel(frame, 64, 16, 32);  // between the outer ring and the hole
  EXPECT_GE(inside.r, 250);
  EXPECT_LE(inside.g, 5);
  EXPECT_GE(inside.a, 250);
  EXPECT_EQ(pixel(frame, 64, 32, 32).a, 0) << "hole";
  EXPECT_EQ(pixel(frame, 64, 1, 1).a, 0) << "outside";
  EXPECT_FALSE(engine->feedPending());
}

TEST_F(RenderEngineSmoke, AMercatorPointLandsWhereTheMapViewPutsIt) {
  const QPointF focus(1.1, 0.6), m(1.15, 0.58);
  const double scale = 400, bearing = 0.3;
  const QPointF expected = MapViewport{focus, scale, bearing, QSizeF(64, 64)}.toScreen(m);
  ASSERT_TRUE(QRectF(4, 4, 56, 56).contains(expected));
  engine->setView(focus.x(), focus.y(), scale, bearing);
  engine->setPixelRatio(1.0);
  engine->addPoints(Float32Array{float(m.x()), float(m.y())}, 0x00FF00FFu);
  const QByteArray frame = engine->renderToBytes();
  ASSERT_FALSE(frame.isNull());
  // The disc's centroid is the point, within half a pixel.
  double sx = 0, sy = 0, n = 0;
  for (int row = 0; row < 64; ++row)
    for (int col = 0; col < 64; ++col) {
      const double a = pixel(frame, 64, col, row).a / 255.0;
      sx += a * (col + 0.5);
      sy += a * (row + 0.5);
      n += a;
    }
  ASSERT_GT(n, 10);
  EXPECT_NEAR(sx / n, expected.x(), 0.5);
  EXPECT_NEAR(sy / n, expected.y(), 0.5);
}

TEST_F(RenderEngineSmoke, ASoftwareRasteriserIsReportedWithoutTheSwitch) {
  AllowSoftware allow(false);
  // The machines that build and test this have no GPU: OpenGL ES is Mesa's llvmpipe.
  EXPECT_TRUE(engine->isSoftware());
}

}  // namespace
}  // namespace terrakit
