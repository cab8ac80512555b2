// The 3D terrain view against the recording stand-in of the render library: engine start and
// its failures, engine sizes, the tile synchronisation with its reruns, retries and stale tiles,
// and leaving while reads are in flight. Time moves only on a manual clock.
#include <gtest/gtest.h>

#include <QPromise>
#include <QTest>

#include <memory>
#include <numbers>

#include "app/core/engine/fake_render_library.h"
#include "app/features/terrain/fake_terrain_source.h"
#include "core/app_clock.h"
#include "features/terrain/terrain_view.h"
#include "support/wait.h"

namespace terrakit {
namespace {

using test::FakeRenderLibrary;
using test::FakeSource;
using test::grid;

constexpr double kPi = std::numbers::pi;

class TerrainViewTest : public ::testing::Test {
protected:
  void SetUp() override { host.resize(400, 300); }

  // A view over a source of w x h samples on [0, 0.001] x [0, 0.001] Mercator.
  TerrainView* makeView(FakeRenderLibrary& fake, std::shared_ptr<FakeSource> source,
                        QSize size = QSize(320, 240)) {
    TerrainViewOptions o;
    o.source = std::move(source);
    o.mercBounds = {0, 0, 0.001, 0.001};
    o.initialTargetX = 0.0005 * kMercatorMetres;
    o.initialTargetY = 0.0005 * kMercatorMetres;
    o.initialBearing = 0;
    auto* view = new TerrainView(std::move(o), &host, &clock, [&fake](int w, int h) {
      return TerrainEngine::create(fake.library, w, h);
    });
    view->setGeometry(QRect(QPoint(0, 0), size));
    view->show();
    host.show();
    return view;
  }

  // Waits until the view has an engine and has asked for its first tiles.
  static void waitStarted(TerrainView* view) {
    ASSERT_TRUE(QTest::qWaitFor([&] { return view->engine() != nullptr; }, test::kHangGuardMs));
  }
  static void settleEvents() {
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
  }
  static bool waitFor(const std::function<bool()>& condition) {
    return QTest::qWaitFor(condition, test::kHangGuardMs);
  }

  ManualClock clock;
  QWidget host;
};

TEST_F(TerrainViewTest, EngineStartFailuresShowTheirTextAndAreNeverRetried) {
  struct Case {
    const char* variant;
    int software;
    QString text;
  };
  const Case cases[] = {
      {"null_create", 0, TerrainView::kNoGpuText},
      {"full", 1, TerrainView::kSoftwareText},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.variant);
    FakeRenderLibrary fake(c.variant);
    fake.set("software", c.software);
    auto source = std::make_shared<FakeSource>(256, 256, 0);
    TerrainView* view = makeView(fake, source);
    ASSERT_TRUE(waitFor([&] { return view->hasFailed(); }));
    EXPECT_EQ(view->failureText(), c.text);
    EXPECT_EQ(view->engine(), nullptr);
    EXPECT_EQ(fake.count("mivor_terrain_destroy"), c.software ? 1 : 0);
    // Another layout does not try again.
    view->resize(300, 200);
    settleEvents();
    clock.advance(5000);
    settleEvents();
    EXPECT_EQ(fake.count("mivor_terrain_create"), 1);
    EXPECT_TRUE(source->reads.isEmpty());
    const QImage shot = view->grab().toImage();
    EXPECT_FALSE(shot.isNull());
    delete view;
    fake.reset();
  }
}

TEST_F(TerrainViewTest, EngineSizeFollowsTheLayoutWithinItsLimits) {
  FakeRenderLibrary fake("full");
  auto source = std::make_shared<FakeSource>(256, 256, 0);
  TerrainView* view = makeView(fake, source, QSize(0, 0));
  settleEvents();
  clock.advance(1000);
  settleEvents();
  EXPECT_EQ(fake.count("mivor_terrain_create"), 0) << "a view of zero size makes no engine";
  EXPECT_EQ(fake.count("mivor_terrain_render"), 0);

  view->resize(10000, 60);
  waitStarted(view);
  const auto args = fake.last("mivor_terrain_create");
  EXPECT_EQ(args.value("width"), "8192");
  EXPECT_EQ(args.value("height"), "60");
  delete view;

  struct Case {
    QSizeF size;
    double scale;
    QSize engine;
  };
  const Case sizes[] = {
      {{10000, 60}, 1, {8192, 60}},
      {{0.2, 0}, 1, {1, 1}},
      {{800, 600}, 0.4, {320, 240}},
      {{101, 51}, 0.5, {51, 26}},  // halves round away from zero
  };
  for (const Case& c : sizes) EXPECT_EQ(TerrainView::engineSize(c.size, c.scale), c.engine);
  struct Scale {
    QSizeF size;
    double ratio;
    double expected;
  };
  const Scale scales[] = {
      {{1000, 1000}, 1, 1},
      {{1000, 1000}, 0, 1},
      {{0, 1000}, 2, 1},
      {{1000, 1000}, 2, 2},                              // 4 M pixels: under 4.5 M
      {{2000, 1500}, 2, std::max(1.0, std::sqrt(1.5))},  // lowered to ~4.5 M pixels
      {{4000, 3000}, 2, 1},                              // never below 1
  };
  for (const Scale& s : scales)
    EXPECT_DOUBLE_EQ(TerrainView::idleRenderScale(s.size, s.ratio), s.expected);
  EXPECT_DOUBLE_EQ(TerrainView::smoothedFps(0, 20), 50);
  EXPECT_DOUBLE_EQ(TerrainView::smoothedFps(50, 10), 0.8 * 50 + 0.2 * 100);
  EXPECT_DOUBLE_EQ(TerrainView::smoothedFps(0, 0), 0);
}

TEST_F(TerrainViewTest, StartSetsRangeCameraAndShowsTheFirstTile) {
  FakeRenderLibrary fake("full");
  auto source = std::make_shared<FakeSource>(256, 256, 0);
  ElevationStats flat;
  flat.min = flat.max = 120;
  flat.percentiles.fill(120);
  source->statsValue = flat;
  source->sampleValue = Float64Array{130, 130, 130, 130};
  double cameraDistance = 0;
  TerrainView* view = makeView(fake, source);
  TerrainViewOptions o = view->options();
  o.onCamera = [&](double, double, double d, double) { cameraDistance = d; };
  o.rampIndex = 2;
  o.exaggeration = 1.5;
  view->setOptions(o);
  waitStarted(view);

  auto range = fake.last("mivor_terrain_set_elevation_range");
  EXPECT_EQ(range.value("min"), "120");
  EXPECT_EQ(range.value("max"), "121");
  EXPECT_EQ(fake.last("mivor_terrain_set_ramp").value("ramp"), "2");
  EXPECT_EQ(fake.last("mivor_terrain_set_exaggeration").value("factor"), "1.5");
  // Default distance: span x 1.4 + 1000; the target stands on the sampled ground, exaggerated.
  const double span = 0.001 * kMercatorMetres;
  EXPECT_NEAR(cameraDistance, span * 1.4 + 1000, 1e-6);
  const auto cam = fake.last("mivor_terrain_set_camera");
  EXPECT_NEAR(cam.value("z").toDouble(), 195, 1e-3);
  EXPECT_NEAR(cam.value("yaw").toDouble(), -kPi / 2, 1e-4);
  EXPECT_NEAR(cam.value("x").toDouble(), 0.0005 * kMercatorMetres, 1e-3);

  // One tile is wanted; its heights arrive and are fed with rows from the south edge.
  ASSERT_EQ(source->reads.size(), 1);
  EXPECT_EQ(source->reads[0].first, (TileId{0, 0, 0}));
  ElevationTile tile;
  tile.width = 2;
  tile.height = 2;
  tile.heights = {1, 2, 3, 4};  // north row 1, 2; south row 3, 4
  source->nodataValue = -9999;
  ASSERT_TRUE(source->answer(TileId{0, 0, 0}, tile));
  ASSERT_TRUE(waitFor([&] { return fake.count("mivor_terrain_feed_tile") == 1; }));
  const auto fed = fake.last("mivor_terrain_feed_tile");
  EXPECT_EQ(fed.value("key"), "0,0,0");
  EXPECT_EQ(fed.value("heights"), "3,4,1,2");
  EXPECT_EQ(fed.value("flag"), "1");
  EXPECT_EQ(fed.value("nodata"), "-9999");
  // The south-west corner of the whole terrain, cells of the span (one step per tile).
  const QStringList origin = fed.value("origin").split(',');
  ASSERT_EQ(origin.size(), 2);
  EXPECT_NEAR(origin[0].toDouble(), 0, 1e-6);
  EXPECT_NEAR(origin[1].toDouble(), 0, 1e-6);
  EXPECT_NEAR(fed.value("cell").split(',').value(0).toDouble(), span, 0.01);
  EXPECT_TRUE(view->fedTiles().contains(TileId{0, 0, 0}));
  ASSERT_TRUE(waitFor([&] { return !view->frame().isNull() && !view->isSyncRunning(); }));
  EXPECT_EQ(view->frame().size(), QSize(320, 240));

  // Changing the ramp and the light of a running view reaches the engine.
  o = view->options();
  o.rampIndex = 1;
  o.lightAzimuthDeg = 90;
  view->setOptions(o);
  EXPECT_EQ(fake.last("mivor_terrain_set_ramp").value("ramp"), "1");
  EXPECT_NEAR(fake.last("mivor_terrain_set_light").value("azimuth").toDouble(), kPi / 2, 1e-4);
  delete view;
}

TEST_F(TerrainViewTest, CallsDuringAPassRunExactlyOneMorePass) {
  FakeRenderLibrary fake("full");
  auto source = std::make_shared<FakeSource>(256, 256, 0);
  TerrainView* view = makeView(fake, source);
  waitStarted(view);
  const TileId root{0, 0, 0};
  ASSERT_EQ(source->readLog(root), 1);
  ASSERT_TRUE(view->isSyncRunning());
  for (int i = 0; i < 5; ++i) view->syncTiles();
  EXPECT_EQ(source->readLog(root), 1) << "no read while a pass runs";
  // The first pass's read fails; the one further pass reads it again.
  ASSERT_TRUE(source->answer(root, std::nullopt));
  ASSERT_TRUE(waitFor([&] { return source->reads.size() == 1; }));
  EXPECT_EQ(source->readLog(root), 2);
  ASSERT_TRUE(source->answer(root, grid(8, 8)));
  ASSERT_TRUE(waitFor([&] { return !view->isSyncRunning(); }));
  settleEvents();
  EXPECT_EQ(source->readLog(root), 2) << "exactly one more pass";
  EXPECT_TRUE(view->fedTiles().contains(root));
  delete view;
}

TEST_F(TerrainViewTest, ANarrowTileCountsAsFailedAndIsReadAgainThreeSecondsLater) {
  FakeRenderLibrary fake("full");
  auto source = std::make_shared<FakeSource>(256, 256, 0);
  TerrainView* view = makeView(fake, source);
  waitStarted(view);
  const TileId root{0, 0, 0};
  ASSERT_TRUE(source->answer(root, grid(1, 256)));
  ASSERT_TRUE(waitFor([&] { return !view->isSyncRunning(); }));
  EXPECT_EQ(fake.count("mivor_terrain_feed_tile"), 0);
  EXPECT_TRUE(view->fedTiles().isEmpty());

  clock.advance(2999);
  settleEvents();
  EXPECT_EQ(source->readLog(root), 1);
  clock.advance(1);                          // the retry asks for a synchronisation ...
  clock.advance(TerrainView::kSyncDelayMs);  // ... which runs 120 ms later
  ASSERT_TRUE(waitFor([&] { return source->readLog(root) == 2; }));
  ASSERT_TRUE(source->answer(root, grid(256, 1)));  // one row: failed again
  ASSERT_TRUE(waitFor([&] { return !view->isSyncRunning(); }));
  EXPECT_EQ(fake.count("mivor_terrain_feed_tile"), 0);
  clock.advance(TerrainView::kRetryDelayMs + TerrainView::kSyncDelayMs);
  ASSERT_TRUE(waitFor([&] { return source->readLog(root) == 3; }));
  ASSERT_TRUE(source->answer(root, grid(2, 2)));
  ASSERT_TRUE(waitFor([&] { return fake.count("mivor_terrain_feed_tile") == 1; }));
  delete view;
}

TEST_F(TerrainViewTest, AStaleTileGoesOnlyInThePassThatFeedsItsLastReplacement) {
  FakeRenderLibrary fake("full");
  // 512 x 512 samples: the root (1, 0, 0) covers four tiles of level 0.
  auto source = std::make_shared<FakeSource>(512, 512, 1);
  TerrainView* view = makeView(fake, source);
  waitStarted(view);
  const TileId root{1, 0, 0};
  ASSERT_EQ(source->reads.size(), 1);
  ASSERT_TRUE(source->answer(root, grid(4, 4)));
  ASSERT_TRUE(waitFor([&] { return !view->isSyncRunning(); }));
  ASSERT_TRUE(view->fedTiles().contains(root));

  // Close above the ground the four finer tiles are wanted; three arrive, one read fails.
  view->setCamera(-kPi / 2, kPi / 2 - 0.05, 1);
  clock.advance(TerrainView::kSyncDelayMs);
  ASSERT_TRUE(waitFor([&] { return source->reads.size() == 4; }));
  const QList<TileId> finer{{0, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0, 1, 1}};
  for (const TileId& id : finer) ASSERT_EQ(source->readLog(id), 1);
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(source->answer(finer[i], grid(4, 4)));
  ASSERT_TRUE(source->answer(finer[3], std::nullopt));
  ASSERT_TRUE(waitFor([&] { return !view->isSyncRunning(); }));
  EXPECT_EQ(fake.count("mivor_terrain_feed_tile"), 4);
  EXPECT_EQ(fake.count("mivor_terrain_remove_tile"), 0) << "the root still covers the hole";
  EXPECT_TRUE(view->fedTiles().contains(root));

  // The retry feeds the last one, and that pass removes the root after feeding it.
  clock.advance(TerrainView::kRetryDelayMs + TerrainView::kSyncDelayMs);
  ASSERT_TRUE(waitFor([&] { return source->reads.size() == 1; }));
  ASSERT_TRUE(source->answer(finer[3], grid(4, 4)));
  ASSERT_TRUE(waitFor([&] { return !view->isSyncRunning(); }));
  EXPECT_EQ(fake.count("mivor_terrain_remove_tile"), 1);
  EXPECT_EQ(fake.last("mivor_terrain_remove_tile").value("key"), "1,0,0");
  const QStringList calls = fake.calls();
  qsizetype lastFeed = -1, removal = -1;
  for (qsizetype i = 0; i < calls.size(); ++i) {
    if (calls[i].startsWith("mivor_terrain_feed_tile ")) lastFeed = i;
    if (calls[i].startsWith("mivor_terrain_remove_tile")) removal = i;
  }
  EXPECT_GT(removal, lastFeed);
  EXPECT_FALSE(view->fedTiles().contains(root));
  EXPECT_EQ(view->fedTiles().size(), 4);
  delete view;
}

TEST_F(TerrainViewTest, TilesAreReadNearestFirstInGroupsOfEight) {
  FakeRenderLibrary fake("full");
  // 2560 x 2560 samples, 100 tiles of level 0; close above the centre many tiles are wanted.
  auto source = std::make_shared<FakeSource>(2560, 2560, 4);
  TerrainView* view = makeView(fake, source);
  waitStarted(view);
  ASSERT_EQ(source->reads.size(), 1);
  ASSERT_TRUE(source->answer(source->reads[0].first, std::nullopt));
  ASSERT_TRUE(waitFor([&] { return !view->isSyncRunning(); }));
  view->setCamera(-kPi / 2, kPi / 2 - 0.05, 50);
  clock.advance(TerrainView::kSyncDelayMs);
  ASSERT_TRUE(waitFor([&] { return !source->reads.isEmpty(); }));
  EXPECT_EQ(source->reads.size(), 8) << "eight reads at a time";
  // The target is the grid's centre, the corner shared by four tiles of level 0: they are the
  // nearest (by distance over tile width) and read in the first group.
  QSet<TileId> first;
  for (const auto& [id, promise] : source->reads) first.insert(id);
  for (const TileId& id : {TileId{0, 4, 4}, TileId{0, 5, 4}, TileId{0, 4, 5}, TileId{0, 5, 5}})
    EXPECT_TRUE(first.contains(id)) << id.toString().toStdString();
  delete view;
}

TEST_F(TerrainViewTest, OnTheRealEngineAFedTileShowsInTheFrame) {
  // The library built beside this program, on this machine's GL (llvmpipe allowed).
  const bool had = qEnvironmentVariableIsSet("MIVOR_ALLOW_SOFTWARE");
  const QByteArray before = qgetenv("MIVOR_ALLOW_SOFTWARE");
  qputenv("MIVOR_ALLOW_SOFTWARE", "1");
  RenderLibrary::setSearchDirForTesting({});
  auto source = std::make_shared<FakeSource>(256, 256, 0);
  ElevationStats stats;
  stats.max = 100;
  for (int i = 0; i <= 100; ++i) stats.percentiles[size_t(i)] = i;
  source->statsValue = stats;
  TerrainViewOptions o;
  o.source = source;
  o.mercBounds = {0, 0, 0.001, 0.001};
  o.initialTargetX = o.initialTargetY = 0.0005 * kMercatorMetres;
  auto* view = new TerrainView(std::move(o), &host, &clock);
  view->setGeometry(0, 0, 160, 120);
  view->show();
  host.show();
  ASSERT_TRUE(waitFor([&] { return view->engine() || view->hasFailed(); }));
  ASSERT_FALSE(view->hasFailed()) << view->failureText().toStdString();
  ASSERT_EQ(source->reads.size(), 1);
  ElevationTile tile = grid(64, 64);
  for (int r = 0; r < 64; ++r)
    for (int c = 0; c < 64; ++c) tile.heights[r * 64 + c] = r + c;
  ASSERT_TRUE(source->answer(TileId{0, 0, 0}, tile));
  // The terrain fills the middle of the frame; the frame's corners show nothing.
  ASSERT_TRUE(waitFor([&] {
    return !view->isSyncRunning() && !view->frame().isNull() &&
           view->frame().pixelColor(80, 60).alpha() == 255;
  }));
  EXPECT_EQ(view->frame().size(), QSize(160, 120));
  EXPECT_EQ(view->frame().pixelColor(0, 0).alpha(), 0);
  delete view;
  if (had)
    qputenv("MIVOR_ALLOW_SOFTWARE", before);
  else
    qunsetenv("MIVOR_ALLOW_SOFTWARE");
}

TEST_F(TerrainViewTest, LeavingWithReadsInFlightDisposesOnceAndDropsLateResults) {
  FakeRenderLibrary fake("full");
  auto source = std::make_shared<FakeSource>(256, 256, 0);
  TerrainView* view = makeView(fake, source);
  waitStarted(view);
  ASSERT_EQ(source->reads.size(), 1);
  delete view;
  EXPECT_EQ(fake.count("mivor_terrain_destroy"), 1);
  const qsizetype before = fake.calls().size();
  ASSERT_TRUE(source->answer(TileId{0, 0, 0}, grid(4, 4)));
  settleEvents();
  clock.advance(10000);
  settleEvents();
  EXPECT_EQ(fake.calls().size(), before) << fake.calls().join('\n').toStdString();
}

}  // namespace
}  // namespace terrakit
