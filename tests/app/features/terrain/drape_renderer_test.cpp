// Overlay textures of terrain tiles: their sizes, the renderer's engine calls against the
// recording stand-in of the render library, and a large feed drawn by our own library.
#include <gtest/gtest.h>

#include <QRegularExpression>

#include <cmath>
#include <numbers>

#include "app/core/engine/fake_render_library.h"
#include "app/features/render/gpu_feed_test_data.h"
#include "core/engine/render_engine.h"
#include "features/terrain/drape_overlay_builder.h"
#include "features/terrain/drape_renderer.h"

namespace terrakit {
namespace {

using test::FakeRenderLibrary;

TEST(DrapeTextureSize, FollowsTheBoxShapeWithinTheEdgeLimits) {
  struct Case {
    int edge;
    double minX, minY, maxX, maxY;
    int height, width;
  };
  const Case cases[] = {
      {1024, 0, 0, 2, 1, 512, 1024},       // twice as wide as high
      {1024, 0, 0, 1, 2, 1024, 512},       // twice as high as wide
      {1024, 0, 0, 100, 1000, 1024, 128},  // 102 wide, brought to a multiple of 64
      {5000, 0, 0, 1, 1, 4096, 4096},      // the edge is clamped
      {20, 0, 0, 2, 1, 20, 20},            // a small edge: not below itself
      {20, 0, 0, 1, 2, 20, 20},
      {1024, 0, 0, 1000, 1, 32, 1024},  // a sliver keeps 32 pixels
      {512, 5, 5, 5, 5, 512, 512},      // an empty box counts as a square
      {0, 0, 0, 1, 1, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.edge << " " << c.maxX << "x" << c.maxY);
    const DrapeTextureSize s = textureSizeForBounds(c.edge, c.minX, c.minY, c.maxX, c.maxY);
    EXPECT_EQ(s.height, c.height);
    EXPECT_EQ(s.width, c.width);
  }
  EXPECT_EQ(_alignTextureWidth(102, 32, 1024), 128);
  EXPECT_EQ(_alignTextureWidth(95, 32, 1024), 64);   // below the half
  EXPECT_EQ(_alignTextureWidth(96, 32, 1024), 128);  // halves upwards
  EXPECT_EQ(_alignTextureWidth(10, 32, 1024), 64);   // not below 64 when the edge allows it
  EXPECT_EQ(_alignTextureWidth(20, 20, 20), 20);
  EXPECT_DOUBLE_EQ(scaleOf(0, 2, 1024), 512);
  EXPECT_DOUBLE_EQ(scaleOf(3, 3, 1), 1e6);
}

TEST(DrapeRenderer, NeedsAnEngineThatReadsBack) {
  FakeRenderLibrary none("capabilities_zero");
  EXPECT_EQ(DrapeRenderer::create(none.library), nullptr);
  EXPECT_EQ(none.count("mivor_engine_destroy"), 1);
  FakeRenderLibrary fail("null_create");
  EXPECT_EQ(DrapeRenderer::create(fail.library), nullptr);
}

TEST(DrapeRenderer, RendersTheBoxAndReadsBackOnceTheFeedIsReady) {
  FakeRenderLibrary fake("full");
  auto renderer = DrapeRenderer::create(fake.library);
  ASSERT_TRUE(renderer);
  const auto args = fake.last("mivor_engine_create");
  EXPECT_EQ(args.value("width"), "512");
  EXPECT_EQ(args.value("height"), "512");
  fake.reset();

  std::array<double, 4> seen{};
  int builds = 0;
  // The engine prepares the feed on its worker for three more calls.
  fake.set("pending_countdown", 3);
  const auto overlay = renderer->renderTileOverlay(
      [&](RenderEngine&, const std::array<double, 4>& b) {
        seen = b;
        ++builds;
      },
      1024, 0.0, 0.0, 0.002, 0.001);
  ASSERT_TRUE(overlay);
  EXPECT_EQ(builds, 1);
  EXPECT_EQ(seen, (std::array<double, 4>{0.0, 0.0, 0.002, 0.001}));
  EXPECT_EQ(overlay->width, 1024);
  EXPECT_EQ(overlay->height, 512);
  EXPECT_EQ(overlay->rgba.size(), 1024 * 512 * 4);
  const QStringList calls = fake.calls();
  // Resized, cleared and aimed before the builder; rendered until nothing is pending.
  EXPECT_LT(calls.indexOf(QRegularExpression("^mivor_engine_resize width=1024 height=512")),
            calls.indexOf(QRegularExpression("^mivor_engine_clear")));
  const auto view = fake.last("mivor_engine_set_view");
  EXPECT_NEAR(view.value("cx").toDouble(), 0.001, 1e-12);
  EXPECT_NEAR(view.value("cy").toDouble(), 0.0005, 1e-12);
  EXPECT_NEAR(view.value("scale").toDouble(), 512000, 1);
  // While the feed is prepared the renders look away from the tile; the frame read back is
  // the one render after it, at the tile.
  EXPECT_EQ(fake.count("mivor_engine_render"), 3);
  const QStringList views = fake.callsOf("mivor_engine_set_view");
  ASSERT_EQ(views.size(), 3);
  EXPECT_FALSE(views[1].contains("cx=0.001")) << views[1].toStdString();
  qsizetype lastView = -1, lastRender = -1;
  for (qsizetype i = 0; i < calls.size(); ++i) {
    if (calls[i].startsWith("mivor_engine_set_view")) lastView = i;
    if (calls[i] == "mivor_engine_render") lastRender = i;
  }
  EXPECT_EQ(lastView, lastRender - 1);
  // The frame copied out is the last render's: the fake counts renders in its first byte.
  EXPECT_EQ(quint8(overlay->rgba[0]), 3);

  renderer->dispose();
  EXPECT_FALSE(renderer->renderTileOverlay({}, 512, 0, 0, 1, 1));
}

// Our own library prepares feeds of 65,536 vertices or more on a worker and leaves them out of a
// render until they are ready: the overlay must still hold such a layer.
TEST(DrapeRendererSmoke, AHundredThousandVertexLayerInOneTileIsDrawnWhole) {
  const QByteArray allowBefore = qgetenv("MIVOR_ALLOW_SOFTWARE");
  qputenv("MIVOR_ALLOW_SOFTWARE", "1");
  RenderLibrary::setSearchDirForTesting({});
  auto renderer = DrapeRenderer::create();
  ASSERT_TRUE(renderer) << "no EGL display or OpenGL ES 3 context on this machine";

  // One disc of 100,000 vertices filling most of the tile [0, 1]².
  constexpr int n = 100000;
  test::MercRing ring;
  ring.pts.reserve(n);
  for (int i = 0; i < n; ++i) {
    const double t = 2 * std::numbers::pi * i / n;
    ring.pts.emplace_back(0.5 + 0.45 * std::cos(t), 0.5 + 0.45 * std::sin(t));
  }
  auto layer = test::mapLayer("disc", test::mercLayerData({{ring}}), QColor(255, 0, 0));
  DrapeOverlayScene scene;
  scene.vectorLayers = {layer};
  const auto overlay = renderer->renderTileOverlay(
      [&](RenderEngine& engine, const std::array<double, 4>& b) {
        _buildDrapeOverlay(engine, b, scene);
      },
      256, 0, 0, 1, 1);
  ASSERT_TRUE(overlay);
  ASSERT_EQ(overlay->width, 256);
  ASSERT_EQ(overlay->rgba.size(), 256 * 256 * 4);
  const auto* px = reinterpret_cast<const uchar*>(overlay->rgba.constData());
  int filled = 0, inside = 0;
  for (int row = 0; row < 256; ++row)
    for (int col = 0; col < 256; ++col) {
      const double dx = (col + 0.5) / 256 - 0.5, dy = (row + 0.5) / 256 - 0.5;
      if (std::hypot(dx, dy) > 0.4) continue;
      ++inside;
      const uchar* p = px + (row * 256 + col) * 4;
      filled += p[3] >= 150 && p[0] >= 120 && p[1] <= 30;
    }
  EXPECT_GE(filled, inside * 95 / 100);
  // The corners lie outside the disc.
  EXPECT_EQ(px[3], 0);

  renderer.reset();
  if (allowBefore.isNull())
    qunsetenv("MIVOR_ALLOW_SOFTWARE");
  else
    qputenv("MIVOR_ALLOW_SOFTWARE", allowBefore);
}

}  // namespace
}  // namespace terrakit
