// Base-map imagery windows for the 3D terrain against a loopback tile server (PNG tiles made
// here, 404, 500 and junk answers) and a disk cache in a temporary folder.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QTemporaryDir>
#include <QTest>

#include <numbers>

#include "features/basemaps/tile_disk_cache.h"
#include "features/terrain/imagery_drape_source.h"
#include "support/loopback_http_server.h"
#include "support/wait.h"

namespace terrakit {
namespace {

using test::LoopbackRoute;

constexpr double kPi = std::numbers::pi;

QByteArray png(QColor color) {
  QImage image(256, 256, QImage::Format_RGBA8888);
  image.fill(color);
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return bytes;
}

LoopbackRoute pngRoute(QColor color) { return {200, "image/png", png(color)}; }

// The pixel (x, y) of a window as r, g, b, a.
std::array<int, 4> pixel(const ImageryWindow& w, int x, int y) {
  const auto* p = reinterpret_cast<const uchar*>(w.rgba.constData()) + (y * w.width + x) * 4;
  return {p[0], p[1], p[2], p[3]};
}

std::optional<ImageryWindow> take(const QFuture<std::optional<ImageryWindow>>& f) {
  test::settle(f);
  return f.isFinished() && f.resultCount() > 0 ? f.result() : std::nullopt;
}

class ImageryDrapeSourceTest : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    base.name = QStringLiteral("tiles");
    base.url = server.baseUrl() + QStringLiteral("/{z}/{x}/{y}.png");
    base.maxZoom = 18;
  }
  std::unique_ptr<ImageryDrapeSource> makeSource() {
    return std::make_unique<ImageryDrapeSource>(base, nullptr, dir.path());
  }
  QString cacheFile(int z, int x, int y) const {
    return dir.path() + QStringLiteral("/tile_cache/") + TileDiskCache::_sanitize(base.url) +
           QLatin1Char('/') + TileDiskCache::tileRelativePath(z, x, y);
  }
  int requestsFor(const QByteArray& target) const {
    int n = 0;
    for (const auto& r : server.requests()) n += r.target == target ? 1 : 0;
    return n;
  }

  test::LoopbackHttpServer server;
  QTemporaryDir dir;
  BaseMapSource base;
};

// Zoom 1: tile (0, 0) is the north-west quarter of the world, [-pi, 0] x [0, pi].
const std::array<double, 4> kNorthWest{-kPi, 0, 0, kPi};

TEST_F(ImageryDrapeSourceTest, ConcurrentWindowsShareOneDownloadPerTileAndStayWest) {
  server.route("/1/0/0.png", pngRoute(Qt::red));
  server.route("/1/0/1.png", pngRoute(Qt::blue));
  auto source = makeSource();
  const auto a = source->readWindow(kNorthWest, 256, 256);
  const auto b = source->readWindow(kNorthWest, 256, 256);
  const auto wa = take(a), wb = take(b);
  ASSERT_TRUE(wa && wb);
  EXPECT_EQ(wa->width, 256);
  EXPECT_EQ(wa->rgba.size(), 256 * 256 * 4);
  EXPECT_EQ(pixel(*wa, 128, 128), (std::array<int, 4>{255, 0, 0, 255}));
  EXPECT_EQ(pixel(*wb, 5, 250), (std::array<int, 4>{255, 0, 0, 255}));
  EXPECT_EQ(requestsFor("/1/0/0.png"), 1);
  for (const auto& r : server.requests()) {
    EXPECT_FALSE(r.target.startsWith("/1/1/")) << "the east edge lies on a tile edge";
    EXPECT_EQ(r.header("user-agent"), "terrakit");
  }
  // Held in memory afterwards: no more downloads.
  const qsizetype before = server.requests().size();
  ASSERT_TRUE(take(source->readWindow(kNorthWest, 256, 256)));
  EXPECT_EQ(server.requests().size(), before);
  EXPECT_EQ(source->inFlightCount(), 0);
}

TEST_F(ImageryDrapeSourceTest, FailedTilesStayTransparentAndAreNotCached) {
  struct Case {
    const char* name;
    LoopbackRoute east;
  };
  const Case cases[] = {
      {"404", {404, "text/plain", "missing"}},
      {"500", {500, "text/plain", "broken"}},
      {"junk", {200, "image/png", "this is no image"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    base.url = server.baseUrl() + QStringLiteral("/%1/{z}/{x}/{y}.png").arg(c.name);
    const QByteArray prefix = QByteArray("/") + c.name;
    server.route(prefix + "/1/0/0.png", pngRoute(Qt::green));
    server.route(prefix + "/1/1/0.png", c.east);
    auto source = makeSource();
    // The northern half of the world: west tile green, east tile failed.
    const auto w = take(source->readWindow({-kPi, 0, kPi, kPi}, 512, 256));
    ASSERT_TRUE(w);
    EXPECT_EQ(pixel(*w, 100, 100), (std::array<int, 4>{0, 255, 0, 255}));
    EXPECT_EQ(pixel(*w, 400, 100)[3], 0);
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return QFile::exists(cacheFile(1, 0, 0)); }, test::kHangGuardMs));
    EXPECT_FALSE(QFile::exists(cacheFile(1, 1, 0)));
  }
  // No tile at all: no window.
  base.url = server.baseUrl() + QStringLiteral("/none/{z}/{x}/{y}.png");
  auto source = makeSource();
  EXPECT_FALSE(take(source->readWindow(kNorthWest, 256, 256)));
}

TEST_F(ImageryDrapeSourceTest, ACachedFileThatIsNoImageIsDownloadedAgain) {
  server.route("/1/0/0.png", pngRoute(Qt::red));
  const QString file = cacheFile(1, 0, 0);
  ASSERT_TRUE(QDir().mkpath(QFileInfo(file).path()));
  {
    QFile junk(file);
    ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
    junk.write("not a tile");
  }
  auto source = makeSource();
  const auto w = take(source->readWindow(kNorthWest, 256, 256));
  ASSERT_TRUE(w);
  EXPECT_EQ(pixel(*w, 10, 10), (std::array<int, 4>{255, 0, 0, 255}));
  EXPECT_EQ(requestsFor("/1/0/0.png"), 1);
  const QByteArray expected = png(Qt::red);
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        QFile f(file);
        return f.open(QIODevice::ReadOnly) && f.readAll() == expected;
      },
      test::kHangGuardMs));

  // A good cached file is used without a download.
  auto again = makeSource();
  ASSERT_TRUE(take(again->readWindow(kNorthWest, 256, 256)));
  EXPECT_EQ(requestsFor("/1/0/0.png"), 1);
}

TEST_F(ImageryDrapeSourceTest, ADisposedSourceAnswersNothing) {
  server.route("/1/0/0.png", {200, "image/png", {}, true});  // never answered
  auto source = makeSource();
  const auto pending = source->readWindow(kNorthWest, 256, 256);
  ASSERT_TRUE(QTest::qWaitFor([&] { return requestsFor("/1/0/0.png") == 1; }, test::kHangGuardMs));
  source->dispose();
  EXPECT_FALSE(take(pending));
  const auto after = source->readWindow(kNorthWest, 256, 256);
  EXPECT_TRUE(after.isFinished());
  EXPECT_FALSE(take(after));
  // Empty boxes and sizes are no windows either.
  auto fresh = makeSource();
  EXPECT_FALSE(take(fresh->readWindow({0, 0, 0, 1}, 256, 256)));
  EXPECT_FALSE(take(fresh->readWindow(kNorthWest, 0, 256)));
}

TEST(ImageryDrapeZoom, FollowsTheWindowWithinTheSourceZooms) {
  // 256 pixels over a zoom-1 tile: zoom 1; a tiny box wants more than the source has.
  EXPECT_EQ(ImageryDrapeSource::zoomFor(kPi, 256, 18), 1);
  EXPECT_EQ(ImageryDrapeSource::zoomFor(kPi, 1024, 18), 3);
  EXPECT_EQ(ImageryDrapeSource::zoomFor(1e-9, 1024, 14), 14);
  EXPECT_EQ(ImageryDrapeSource::zoomFor(2 * kPi, 16, 18), 0);  // below zoom 0
}

TEST(ImageryDrapeMbtiles, ReadsTilesFromTheFileAndScalesThemUp) {
  BaseMapSource base;
  base.maxZoom = 0;
  base.mbtilesPath = QStringLiteral("/nowhere/tiles.mbtiles");
  const QByteArray tile = png(Qt::blue);
  // The reader runs on a worker: it only answers.
  ImageryDrapeSource source(
      base, nullptr, std::nullopt,
      [tile](const QString&, int z, int x, int y) -> std::optional<QByteArray> {
        if (z == 0 && x == 0 && y == 0) return tile;
        return std::nullopt;
      });
  // A small box near the origin needs zoom 20 but is read at the source's zoom 0.
  const auto w = take(source.readWindow({0, 0, 0.001, 0.001}, 64, 64));
  ASSERT_TRUE(w);
  EXPECT_EQ(pixel(*w, 32, 32), (std::array<int, 4>{0, 0, 255, 255}));
}

}  // namespace
}  // namespace terrakit
