// The raster tile layer against a loopback tile server: levels and visible tiles, fetching,
// failures and their back-off, the disk cache, image eviction and painting.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QFileInfo>
#include <QImage>
#include <QLoggingCategory>
#include <QMutex>
#include <QNetworkReply>
#include <QPainter>
#include <QSemaphore>
#include <QTest>
#include <QThread>

#include <atomic>
#include <cmath>
#include <numbers>

#include "core/app_clock.h"
#include "features/basemaps/base_map_source.h"
#include "features/basemaps/builtin_map_sources.h"
#include "features/basemaps/satellite_layer.h"
#include "features/basemaps/tile_disk_cache.h"
#include "support/loopback_http_server.h"
#include "support/mbtiles_fixtures.h"
#include "support/test_env.h"
#include "support/wait.h"

namespace terrakit {
namespace {

constexpr double kPi = std::numbers::pi;

// The scale at which the view's level is exactly `z`.
double scaleForLevel(int z) { return 256.0 * std::pow(2.0, z) / (2 * kPi); }

QByteArray encoded(QColor color, const char* format) {
  QImage image(256, 256, QImage::Format_ARGB32);
  image.fill(color);
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, format);
  return bytes;
}

QImage painted(const SatelliteLayer& layer, QSize size, QColor under = Qt::white) {
  QImage out(size, QImage::Format_ARGB32);
  out.fill(under);
  QPainter p(&out);
  layer.paint(p, QSizeF(size));
  p.end();
  return out;
}

class SatelliteLayerTest : public ::testing::Test {
protected:
  void SetUp() override { AppClock::setCurrent(&clock); }
  void TearDown() override {
    layer.reset();
    AppClock::setCurrent(nullptr);
  }

  std::shared_ptr<BaseMapSource> mbtilesSource(const QString& path) {
    auto s = std::make_shared<BaseMapSource>();
    s->name = QStringLiteral("本地文件");
    s->mbtilesPath = path;
    s->visible = true;
    return s;
  }
  std::shared_ptr<BaseMapSource> source(const QString& path = QStringLiteral("/{z}/{x}/{y}.png")) {
    auto s = std::make_shared<BaseMapSource>();
    s->name = QStringLiteral("本地");
    s->url = server.baseUrl() + path;
    s->visible = true;
    return s;
  }
  // Level 1, the top row: tiles (0,0) and (1,0).
  void buildTopRow(const QList<std::shared_ptr<BaseMapSource>>& sources) {
    layer->build(sources, MapViewport{QPointF(0, kPi / 2), scaleForLevel(1), 0, QSizeF(200, 10)});
  }
  bool settle(int requests) {
    return QTest::qWaitFor(
        [&] { return server.requests().size() >= requests && layer->fetchingCount() == 0; },
        test::kHangGuardMs);
  }

  ManualClock clock;
  test::LoopbackHttpServer server;
  test::TempDir support;
  std::unique_ptr<SatelliteLayer> layer =
      std::make_unique<SatelliteLayer>(true, nullptr, support.path());
};

TEST(SatelliteLayerTiles, LevelsAndVisibleTiles) {
  EXPECT_EQ(SatelliteLayer::viewLevel(scaleForLevel(5)), 5);
  EXPECT_EQ(SatelliteLayer::viewLevel(scaleForLevel(5) * 1.4), 5);
  EXPECT_EQ(SatelliteLayer::viewLevel(scaleForLevel(5) * 1.5), 6);
  EXPECT_EQ(SatelliteLayer::viewLevel(scaleForLevel(25)), 18);
  EXPECT_EQ(SatelliteLayer::viewLevel(0.001), 0);

  // Level 0: one tile over the whole square.
  const auto world =
      SatelliteLayer::_visibleTiles(MapViewport{QPointF{0, 0}, 40, 0, QSizeF(800, 600)}, 0);
  ASSERT_EQ(world.size(), 1);
  EXPECT_EQ(world[0], (SatelliteLayer::Tile{0, 0, 2 * kPi}));

  // A wide, short view at level 4: the horizontal range follows the width, and a quarter
  // turn makes it follow the height.
  const double s = scaleForLevel(4);
  const auto flat =
      SatelliteLayer::_visibleTiles(MapViewport{QPointF{0.01, 0.01}, s, 0, QSizeF(600, 10)}, 4);
  const auto turned = SatelliteLayer::_visibleTiles(
      MapViewport{QPointF{0.01, 0.01}, s, kPi / 2, QSizeF(600, 10)}, 4);
  const auto columns = [](const QList<SatelliteLayer::Tile>& t) {
    QSet<int> c;
    for (const auto& x : t) c.insert(x.x);
    return c.size();
  };
  EXPECT_GT(columns(flat), 1);
  EXPECT_EQ(columns(turned), 1);
  // Rows run from the top, each row from the left.
  const auto block = SatelliteLayer::_visibleTiles(
      MapViewport{QPointF{0, 0}, scaleForLevel(2), 0, QSizeF(300, 300)}, 2);
  ASSERT_EQ(block.size(), 4);
  EXPECT_EQ(block[0], (SatelliteLayer::Tile{1, 1, kPi / 2}));
  EXPECT_EQ(block[1], (SatelliteLayer::Tile{2, 1, kPi / 2}));
  EXPECT_EQ(block[2], (SatelliteLayer::Tile{1, 2, kPi / 2}));
}

TEST_F(SatelliteLayerTest, FetchesWithTheUserAgentCachesOnly200AndBacksOffAFailure) {
  server.route("/1/1/0.png", {200, "image/png", encoded(Qt::red, "PNG")});  // (0,0) answers 404
  auto s = source();
  buildTopRow({s});
  ASSERT_TRUE(settle(2));
  EXPECT_TRUE(layer->holds(SatelliteLayer::tileKey(*s, 1, 1, 0)));
  EXPECT_FALSE(layer->holds(SatelliteLayer::tileKey(*s, 1, 0, 0)));
  for (const auto& r : server.requests()) EXPECT_EQ(r.header("user-agent"), QByteArray("terrakit"));

  const QString folder = support.path() + "/tile_cache/" + TileDiskCache::_sanitize(s->url);
  EXPECT_TRUE(QTest::qWaitFor([&] { return QFileInfo::exists(folder + "/1/1_0.bin"); },
                              test::kHangGuardMs));
  EXPECT_FALSE(QFileInfo::exists(folder + "/1/0_0.bin"));

  // Within the back-off neither tile is asked for again.
  buildTopRow({s});
  EXPECT_EQ(layer->fetchingCount(), 0);
  clock.advance(SatelliteLayer::kRetryBackoffMs - 1);
  buildTopRow({s});
  EXPECT_EQ(layer->fetchingCount(), 0);
  clock.advance(1);
  buildTopRow({s});
  EXPECT_EQ(layer->fetchingCount(), 1);
  ASSERT_TRUE(settle(3));
  EXPECT_EQ(server.targets().last(), QByteArray("/1/0/0.png"));

  // A new level clears the failures at once.
  layer->build({s}, MapViewport{QPointF(0, kPi / 2), scaleForLevel(2), 0, QSizeF(10, 10)});
  layer->build({s}, MapViewport{QPointF(0, kPi / 2), scaleForLevel(1), 0, QSizeF(10, 10)});
  EXPECT_GE(layer->fetchingCount(), 1);
}

TEST_F(SatelliteLayerTest, ACorruptCachedFileIsDeletedAndDownloadedAgain) {
  auto s = source();
  server.route("/1/0/0.png", {200, "image/png", encoded(Qt::green, "PNG")});
  TileDiskCache disk(s->url, support.path());
  disk.write(1, 0, 0, "not an image").waitForFinished();
  const QString file = support.path() + "/tile_cache/" + disk.key() + "/1/0_0.bin";

  layer->build({s}, MapViewport{QPointF(-kPi / 2, kPi / 2), scaleForLevel(1), 0, QSizeF(10, 10)});
  ASSERT_TRUE(QTest::qWaitFor([&] { return !QFileInfo::exists(file); }, test::kHangGuardMs));
  EXPECT_TRUE(server.requests().isEmpty());
  EXPECT_EQ(layer->imageCount(), 0);

  layer->build({s}, MapViewport{QPointF(-kPi / 2, kPi / 2), scaleForLevel(1), 0, QSizeF(10, 10)});
  ASSERT_TRUE(settle(1));
  EXPECT_TRUE(layer->holds(SatelliteLayer::tileKey(*s, 1, 0, 0)));
  ASSERT_TRUE(QTest::qWaitFor([&] { return QFileInfo::exists(file); }, test::kHangGuardMs));
}

TEST_F(SatelliteLayerTest, ASourceAboveItsMaxZoomAsksForItsOwnLevelOnly) {
  auto s = source();
  s->maxZoom = 14;
  layer->build({s}, MapViewport{QPointF(0.3, 0.4), scaleForLevel(17), 0, QSizeF(512, 512)});
  const int fetching = layer->fetchingCount();
  ASSERT_GE(fetching, 1);
  EXPECT_LE(fetching, 4);  // 512 px at level 17 is at most two tiles a side at level 14
  ASSERT_TRUE(settle(fetching));
  for (const QByteArray& t : server.targets()) EXPECT_TRUE(t.startsWith("/14/")) << t.constData();
}

TEST_F(SatelliteLayerTest, AWebpTileDecodesAndPaintsWhereItsTileLies) {
  auto s = source(QStringLiteral("/{z}/{x}/{y}?format=webp"));
  const QByteArray webp = encoded(QColor(200, 30, 30), "WEBP");
  ASSERT_FALSE(webp.isEmpty()) << "no WebP image plugin";
  server.route("/1/1/0?format=webp", {200, "image/webp", webp});
  buildTopRow({s});
  ASSERT_TRUE(settle(2));
  ASSERT_TRUE(layer->holds(SatelliteLayer::tileKey(*s, 1, 1, 0)));
  const QImage out = painted(*layer, QSize(200, 10));
  const QColor right = out.pixelColor(150, 5), left = out.pixelColor(50, 5);
  EXPECT_NEAR(right.red(), 200, 12);
  EXPECT_NEAR(right.green(), 30, 12);
  EXPECT_EQ(left.rgba(), SatelliteLayer::kBackdrop);  // tile (0,0) failed: the backdrop shows
}

TEST_F(SatelliteLayerTest, OnlyTheBaseMapInstancePaintsTheBackdrop) {
  SatelliteLayer entry(false, nullptr, support.path());
  entry.build({}, MapViewport{QPointF(0, 0), 0, 0, QSizeF(20, 20)});
  EXPECT_EQ(painted(entry, QSize(20, 20)).pixelColor(10, 10), QColor(Qt::white));
  layer->build({}, MapViewport{QPointF(0, 0), 0, 0, QSizeF(20, 20)});
  EXPECT_EQ(painted(*layer, QSize(20, 20)).pixelColor(10, 10).rgba(), SatelliteLayer::kBackdrop);
}

TEST_F(SatelliteLayerTest, At800ImagesANewOneEvictsTheFirstStored) {
  for (int i = 0; i < SatelliteLayer::kMaxImages; ++i)
    layer->storeForTesting(QStringLiteral("k/%1").arg(i), QImage(1, 1, QImage::Format_RGB32));
  EXPECT_EQ(layer->imageCount(), 800);
  layer->storeForTesting(QStringLiteral("new"), QImage(1, 1, QImage::Format_RGB32));
  EXPECT_EQ(layer->imageCount(), 800);
  EXPECT_FALSE(layer->holds(QStringLiteral("k/0")));
  EXPECT_TRUE(layer->holds(QStringLiteral("k/1")));
  EXPECT_EQ(layer->storeOrder().back(), QStringLiteral("new"));
}

TEST_F(SatelliteLayerTest, DisposingWhileDownloadsRunLeavesNothingHeld) {
  server.route("/1/0/0.png", {200, "image/png", {}, /*stall=*/true});
  server.route("/1/1/0.png", {200, "image/png", encoded(Qt::red, "PNG")});
  auto s = source();
  buildTopRow({s});
  ASSERT_TRUE(
      QTest::qWaitFor([&] { return server.requests().size() == 2 && layer->imageCount() == 1; },
                      test::kHangGuardMs));
  layer->dispose();
  EXPECT_EQ(layer->imageCount(), 0);
  EXPECT_EQ(layer->fetchingCount(), 0);
  buildTopRow({s});
  EXPECT_EQ(layer->fetchingCount(), 0);
}

TEST_F(SatelliteLayerTest, BuiltInsWithoutKeysAreNeverAskedAndKeysNeverReachTheLog) {
  BaseMapServiceSettings settings;
  settings.tileHost = server.baseUrl();  // a host, no token
  settings.satelliteHost = server.baseUrl();
  settings.satelliteAccessKey = QString(32, QLatin1Char('e'));
  settings.satelliteToken = QString(32, QLatin1Char('f'));
  const auto presets = presetBaseMaps(settings);
  for (const auto& p : presets) p->visible = true;

  static QStringList* messages = nullptr;
  QStringList captured;
  messages = &captured;
  const QtMessageHandler previous = qInstallMessageHandler(
      [](QtMsgType, const QMessageLogContext&, const QString& text) { messages->append(text); });
  QLoggingCategory::setFilterRules(QStringLiteral("*.debug=true"));

  buildTopRow(presets);
  ASSERT_TRUE(settle(2));  // the satellite service's two tiles, nothing else
  QLoggingCategory::setFilterRules(QString());
  qInstallMessageHandler(previous);
  messages = nullptr;

  for (const QByteArray& t : server.targets())
    EXPECT_TRUE(t.startsWith("/getMap/1/")) << t.constData();
  EXPECT_EQ(server.requests().size(), 2);
  for (const QString& line : captured) {
    EXPECT_FALSE(line.contains(settings.satelliteAccessKey)) << line.toStdString();
    EXPECT_FALSE(line.contains(settings.satelliteToken)) << line.toStdString();
  }
}

// The MBTiles reader runs on a worker: a read that never ends (an endless view, a slow disk)
// leaves the UI thread free, and the tile lands when the read does.
TEST_F(SatelliteLayerTest, MbtilesTilesAreReadOffTheUiThread) {
  QSemaphore release;
  std::atomic<int> entered{0};
  std::atomic<bool> onUiThread{false};
  QThread* ui = QThread::currentThread();
  layer->setTileReaderForTesting([&](const QString&, int, int, int) -> std::optional<QByteArray> {
    ++entered;
    if (QThread::currentThread() == ui) onUiThread = true;
    release.acquire();
    return encoded(Qt::red, "PNG");
  });
  auto s = mbtilesSource(support.file(QStringLiteral("any.mbtiles")));
  buildTopRow({s});  // returns while both reads are held
  EXPECT_EQ(layer->fetchingCount(), 2);
  ASSERT_TRUE(QTest::qWaitFor([&] { return entered == 2; }, test::kHangGuardMs));
  EXPECT_FALSE(onUiThread);
  EXPECT_EQ(layer->imageCount(), 0);
  release.release(2);
  ASSERT_TRUE(QTest::qWaitFor([&] { return layer->fetchingCount() == 0; }, test::kHangGuardMs));
  EXPECT_EQ(layer->imageCount(), 2);
  EXPECT_EQ(layer->skippedCount(), 0);
}

// Tiles past a bound (encoded bytes, declared or decoded pixels) are skipped, counted and not
// asked for again; a tile that is merely unreadable keeps its back-off.
TEST_F(SatelliteLayerTest, MbtilesTilesPastABoundAreSkippedCountedAndNotAskedAgain) {
  const struct {
    const char* name;
    QByteArray bytes;
    bool held;
    bool skipped;
  } cases[] = {
      {"at the pixel bound", test::onePng(SatelliteLayer::kMaxTileSide, 1), true, false},
      {"too wide", test::onePng(SatelliteLayer::kMaxTileSide + 1, 1), false, true},
      {"too tall", test::onePng(1, SatelliteLayer::kMaxTileSide + 1), false, true},
      {"5,700 a side", test::onePng(5700, 5700), false, true},
      {"past the byte bound", QByteArray(SatelliteLayer::kMaxTileBytes + 1, 'x'), false, true},
      {"no image", QByteArray("not an image"), false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    layer = std::make_unique<SatelliteLayer>(true, nullptr, support.path());
    QMutex mutex;
    int reads = 0;
    const QByteArray bytes = c.bytes;
    layer->setTileReaderForTesting([&](const QString&, int, int, int) {
      QMutexLocker lock(&mutex);
      ++reads;
      return std::optional<QByteArray>(bytes);
    });
    auto s = mbtilesSource(support.file(QStringLiteral("crafted.mbtiles")));
    layer->build({s}, MapViewport{QPointF(0, 0), scaleForLevel(0), 0,
                                  QSizeF(10, 10)});  // the one tile 0/0/0
    ASSERT_TRUE(QTest::qWaitFor([&] { return layer->fetchingCount() == 0; }, test::kHangGuardMs));
    const QString key = SatelliteLayer::tileKey(*s, 0, 0, 0);
    EXPECT_EQ(layer->holds(key), c.held);
    EXPECT_EQ(layer->skipped(key), c.skipped);
    EXPECT_EQ(layer->skippedCount(), c.skipped ? 1 : 0);
    // Past the back-off, only the unreadable tile is read again.
    clock.advance(SatelliteLayer::kRetryBackoffMs);
    layer->build({s}, MapViewport{QPointF(0, 0), scaleForLevel(0), 0, QSizeF(10, 10)});
    ASSERT_TRUE(QTest::qWaitFor([&] { return layer->fetchingCount() == 0; }, test::kHangGuardMs));
    QMutexLocker lock(&mutex);
    EXPECT_EQ(reads, c.held || c.skipped ? 1 : 2);
  }
}

// The crafted files themselves, through the render library's reader: nothing is drawn, nothing
// hangs, and the oversized images are counted.
TEST_F(SatelliteLayerTest, CraftedMbtilesFilesEndWithoutATile) {
  const struct {
    test::CraftedMbtiles kind;
    int skipped;
  } cases[] = {
      {test::CraftedMbtiles::endlessTiles, 0},
      {test::CraftedMbtiles::hugeImages, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(int(c.kind));
    layer = std::make_unique<SatelliteLayer>(true, nullptr, support.path());
    const QString path = support.file(QStringLiteral("crafted%1.mbtiles").arg(int(c.kind)));
    ASSERT_EQ(test::writeCraftedMbtiles(path, c.kind), QString());
    buildTopRow({mbtilesSource(path)});
    ASSERT_TRUE(QTest::qWaitFor([&] { return layer->fetchingCount() == 0; }, test::kHangGuardMs));
    EXPECT_EQ(layer->imageCount(), 0);
    EXPECT_EQ(layer->skippedCount(), c.skipped);
  }
}

// A download is held to the tile bound: a body that says it is larger, or that never ends, is
// cut off there, skipped and counted, never cached and not asked for again.
TEST_F(SatelliteLayerTest, ADownloadPastTheBoundIsCutOffSkippedAndNeverCached) {
  server.route("/1/0/0.png",
               {200, "image/png", QByteArray(SatelliteLayer::kMaxTileBytes + 1, 'x')});
  test::LoopbackStream endless;
  endless.contentType = "image/png";
  endless.chunks = {QByteArray(64 * 1024, 'y')};
  endless.end = test::LoopbackStream::End::endless;
  // Paced by what the layer holds: a server in this thread that outran the network thread
  // would keep the layer from ever seeing its data, which no real server can do.
  constexpr qint64 kWindow = 256 * 1024;
  endless.ready = [&] {
    qint64 held = layer->_bodyBytesHeld();
    for (const auto* reply : layer->findChildren<QNetworkReply*>()) held += reply->bytesAvailable();
    return server.endlessBytesSent() <= held + kWindow;
  };
  server.routeStream("/1/1/0.png", endless);
  // Only the bound may end these downloads, however slowly a loaded machine delivers them.
  layer->transferTimeoutMs = 0;
  auto s = source();
  buildTopRow({s});
  ASSERT_TRUE(settle(2));
  EXPECT_EQ(layer->skippedCount(), 2);
  EXPECT_EQ(layer->imageCount(), 0);
  EXPECT_TRUE(QTest::qWaitFor([&] { return server.closedConnections() >= 2; }, test::kHangGuardMs));
  // The layer cut the answer off at the tile bound: the server, a window ahead of what the
  // layer held, wrote no more than that bound and two windows with their chunks.
  EXPECT_LE(server.endlessBytesSent(),
            SatelliteLayer::kMaxTileBytes + 2 * (kWindow + endless.chunks[0].size()));
  const QString folder = support.path() + "/tile_cache/" + TileDiskCache::_sanitize(s->url);
  EXPECT_FALSE(QFileInfo::exists(folder + "/1/0_0.bin"));
  EXPECT_FALSE(QFileInfo::exists(folder + "/1/1_0.bin"));

  clock.advance(SatelliteLayer::kRetryBackoffMs);
  const qsizetype asked = server.requests().size();
  buildTopRow({s});
  EXPECT_EQ(layer->fetchingCount(), 0);
  EXPECT_EQ(server.requests().size(), asked);

  // An image that declares more pixels than the bound is skipped the same way.
  layer = std::make_unique<SatelliteLayer>(true, nullptr, support.path());
  server.route("/1/0/0.png", {200, "image/png", test::onePng(5700, 5700)});
  server.route("/1/1/0.png", {200, "image/png", encoded(Qt::red, "PNG")});
  buildTopRow({s});
  ASSERT_TRUE(settle(int(asked) + 2));
  EXPECT_EQ(layer->skippedCount(), 1);
  EXPECT_TRUE(layer->holds(SatelliteLayer::tileKey(*s, 1, 1, 0)));
}

}  // namespace
}  // namespace terrakit
