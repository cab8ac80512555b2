// The feed drawn by our own libmivo_render (found beside the test program) on this machine's
// OpenGL ES: a dense layer of features far below a pixel keeps covering its extent.
#include <gtest/gtest.h>

#include "app/features/render/gpu_feed_test_data.h"
#include "core/engine/render_engine.h"
#include "features/render/gpu_render_layers.h"

namespace terrakit {
namespace {

TEST(GpuFeedSmoke, ADenseLayerOfTinyFeaturesStillCoversItsExtent) {
  const QByteArray allowBefore = qgetenv("MIVOR_ALLOW_SOFTWARE");
  qputenv("MIVOR_ALLOW_SOFTWARE", "1");
  RenderLibrary::setSearchDirForTesting({});
  auto engine = RenderEngine::create(64, 64);
  ASSERT_TRUE(engine) << "no EGL display or OpenGL ES 3 context on this machine";

  // 100 × 100 squares 0.002 wide, 0.01 apart over [0, 1]², seen at 50 px per unit: each is a
  // tenth of a pixel, four to a pixel.
  std::vector<test::MercFeature> features;
  for (int j = 0; j < 100; ++j)
    for (int i = 0; i < 100; ++i)
      features.push_back({test::box(i * 0.01, j * 0.01, i * 0.01 + 0.002, j * 0.01 + 0.002)});
  const auto layer = test::mapLayer("dense", test::mercLayerData(features), QColor(255, 0, 0));
  GpuRenderState state;
  const GpuFeedView view{{{0.5, 0.5}, 50, 0, {64, 64}}, false};
  _feedLayers(*engine, state, {layer}, view, {}, true);
  engine->setView(0.5, 0.5, 50, 0);
  engine->setPixelRatio(1);
  QByteArray frame = engine->renderToBytes();
  while (engine->feedPending()) frame = engine->renderToBytes();
  ASSERT_EQ(frame.size(), 64 * 64 * 4);

  // Inside the layer's 50 × 50 px square (less a pixel at its edges): red; outside: nothing.
  int inside = 0, red = 0, outsideDrawn = 0;
  for (int row = 0; row < 64; ++row) {
    for (int col = 0; col < 64; ++col) {
      const auto* p = reinterpret_cast<const uchar*>(frame.constData()) + (row * 64 + col) * 4;
      const bool in = col >= 8 && col < 56 && row >= 8 && row < 56;
      const bool out = col < 6 || col >= 58 || row < 6 || row >= 58;
      if (in) {
        ++inside;
        red += p[0] >= 200 && p[1] <= 30 && p[3] >= 200;
      } else if (out) {
        outsideDrawn += p[3] > 0;
      }
    }
  }
  EXPECT_GE(red, inside * 9 / 10);
  EXPECT_EQ(outsideDrawn, 0);

  if (allowBefore.isNull())
    qunsetenv("MIVOR_ALLOW_SOFTWARE");
  else
    qputenv("MIVOR_ALLOW_SOFTWARE", allowBefore);
}

}  // namespace
}  // namespace terrakit
