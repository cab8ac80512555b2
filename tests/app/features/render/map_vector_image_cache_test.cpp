#include "features/render/map_vector_image_cache.h"

#include <QPainter>
#include <QSignalSpy>
#include <QTest>

#include "features/workbench/map_canvas.h"
#include "support/map_paint_test_data.h"
#include "support/map_view_fixture.h"
#include "support/wait.h"

using namespace terrakit;
using terrakit::test::alphaAt;
using terrakit::test::kPaintScale;
using terrakit::test::screenBox;
using terrakit::test::ScreenFeature;
using terrakit::test::screenLayer;
using terrakit::test::transparentImage;

namespace {

// Enough small polygons in the left half of the view to be rendered on a worker.
std::shared_ptr<MapLayer> largeLayer() {
  std::vector<ScreenFeature> features;
  for (int j = 0; j < 200; ++j)
    for (int i = 0; i < 100; ++i) {
      const double x = i, y = j;
      features.push_back({{{x, y}, {x + 0.9, y}, {x + 0.9, y + 0.9}, {x, y + 0.9}, {x, y}}});
    }
  return screenLayer(features, QStringLiteral("Polygon"), QColor(0, 0, 255));
}

std::shared_ptr<const MapPainter> painterAt(const std::shared_ptr<MapLayer>& layer, QPointF focus) {
  return std::make_shared<MapPainter>(QList<std::shared_ptr<MapLayer>>{layer},
                                      test::paintView(focus), true, 0);
}

QImage drawn(MapVectorImageCache& cache, const std::shared_ptr<const MapPainter>& painter) {
  QImage img = transparentImage();
  QPainter p(&img);
  cache.draw(p, painter, QSize(200, 200), 1.0);
  return img;
}

TEST(MapVectorImageCacheTest, SmallPicturesAreRenderedAtOnceAndKept) {
  auto layer = screenLayer({{screenBox(20, 20, 100, 100)}}, QStringLiteral("Polygon"));
  MapVectorImageCache cache;
  auto first = painterAt(layer, {0, 0});
  QImage img = drawn(cache, first);
  EXPECT_FALSE(cache.busy());
  EXPECT_NEAR(alphaAt(img, 60, 60), 64, 2);
  // An equal description keeps the image made for the first one.
  drawn(cache, painterAt(layer, {0, 0}));
  EXPECT_EQ(cache.shownPainter(), first);
  layer->color = Qt::red;
  auto recoloured = painterAt(layer, {0, 0});
  drawn(cache, recoloured);
  EXPECT_EQ(cache.shownPainter(), recoloured);
}

TEST(MapVectorImageCacheTest, LargePicturesRenderOnAWorkerWhileTheLastOneIsShownMoved) {
  auto layer = largeLayer();
  MapVectorImageCache cache;
  QSignalSpy ready(&cache, &MapVectorImageCache::imageReady);
  auto first = painterAt(layer, {0, 0});
  ASSERT_GE(first->workEstimate(QSizeF(200, 200)), MapVectorImageCache::kSyncWork);

  // A worker that finishes before the draw returns (a loaded machine can pause the UI thread
  // that long) hands its image over at once; otherwise nothing shows until it arrives.
  QImage img = drawn(cache, first);
  if (ready.isEmpty()) {
    EXPECT_TRUE(cache.busy());
    EXPECT_EQ(img, transparentImage());  // nothing to show yet
  }
  ASSERT_TRUE(QTest::qWaitFor([&] { return ready.size() == 1; }, test::kHangGuardMs));
  EXPECT_FALSE(cache.busy());
  img = drawn(cache, first);
  EXPECT_EQ(img, first->renderImage(QSize(200, 200)));

  // Panned 50 px to the left: the old picture is shown moved until the new one arrives.
  auto panned = painterAt(layer, {0.05, 0});
  img = drawn(cache, panned);
  if (ready.size() == 1) {
    EXPECT_TRUE(cache.busy());
    EXPECT_GT(alphaAt(img, 20, 100), 0);
    EXPECT_EQ(alphaAt(img, 60, 100), 0);  // was drawn at x = 110: beyond the layer
  }
  ASSERT_TRUE(QTest::qWaitFor([&] { return ready.size() == 2; }, test::kHangGuardMs));
  EXPECT_EQ(drawn(cache, panned), panned->renderImage(QSize(200, 200)));
}

TEST(MapVectorImageCacheTest, TheNewestPictureAskedForWhileBusyFollows) {
  auto layer = largeLayer();
  MapVectorImageCache cache;
  QSignalSpy ready(&cache, &MapVectorImageCache::imageReady);
  drawn(cache, painterAt(layer, {0, 0}));
  drawn(cache, painterAt(layer, {0.01, 0}));
  auto last = painterAt(layer, {0.02, 0});
  drawn(cache, last);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !cache.busy() && cache.shownPainter() == last; },
                              test::kHangGuardMs));
}

using MapCanvasPaint = terrakit::test::MapViewFixture;

TEST_F(MapCanvasPaint, TheCanvasDrawsTheVectorLayersOverTheBackground) {
  bus.mapBgColor.setValue(Qt::white);
  auto layer = screenLayer({{screenBox(20, 20, 100, 100)}}, QStringLiteral("Polygon"),
                           QColor(0, 0, 255), QSizeF(200, 200));
  state().layers().insertOnTop(LRef::vector(layer));
  state().camera().jumpTo({.scale = kPaintScale});
  view->resize(200, 200);
  const QImage img = view->canvas()->grab().toImage();
  const QColor inside = img.pixelColor(60, 60), outside = img.pixelColor(150, 150);
  EXPECT_EQ(outside.rgb(), QColor(Qt::white).rgb());
  EXPECT_NEAR(inside.blue(), 255, 2);
  EXPECT_NEAR(inside.red(), 191, 3);  // a quarter of blue over white
}

}  // namespace
