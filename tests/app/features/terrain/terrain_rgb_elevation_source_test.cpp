#include "features/terrain/terrain_rgb_elevation_source.h"

#include "core/app_clock.h"
#include "core/async/when_finished.h"
#include "core/error.h"
#include "features/basemaps/satellite_layer.h"
#include "support/loopback_http_server.h"
#include "support/mbtiles_fixtures.h"
#include "support/test_env.h"
#include "support/wait.h"

#include <QBuffer>
#include <QDirIterator>
#include <QFile>
#include <QImage>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

using namespace terrakit;
using test::LoopbackHttpServer;
using test::LoopbackRoute;

namespace {

// A PNG whose pixels encode height(col, row) in metres by the terrain-RGB rule.
QByteArray terrainPng(int size, const std::function<double(int, int)>& height) {
  QImage image(size, size, QImage::Format_RGBA8888);
  for (int r = 0; r < size; ++r)
    for (int c = 0; c < size; ++c) {
      const int v = int(std::lround((height(c, r) + 10000) * 10));
      image.setPixelColor(c, r, QColor((v >> 16) & 255, (v >> 8) & 255, v & 255));
    }
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return bytes;
}
QByteArray flatPng(double h, int size = 4) {
  return terrainPng(size, [h](int, int) { return h; });
}

LoopbackRoute png(const QByteArray& body) { return {200, "image/png", body}; }
LoopbackRoute json(const QByteArray& body, int status = 200) {
  return {status, "application/json", body};
}

template <typename T>
T settled(const QFuture<T>& f) {
  test::settle(f);
  return f.result();
}

struct SourceFixture : ::testing::Test {
  LoopbackHttpServer server;
  test::TempDir support;

  TerrainRgbElevationSource::Options options() const { return {support.path()}; }
  OnlineTerrainSource sourceAt(const QString& pathAndQuery) const {
    OnlineTerrainSource s;
    s.id = "custom_terrain_1";
    s.tileJsonUrl = server.baseUrl() + pathAndQuery;
    return s;
  }
  // Serves a TileJSON at /t/tiles.json with a relative template and opens it.
  std::shared_ptr<TerrainRgbElevationSource> openWith(const QByteArray& extra) {
    server.route("/t/tiles.json", json(R"({"tiles":["{z}/{x}/{y}.png"])" + extra + "}"));
    return settled(TerrainRgbElevationSource::open(sourceAt("/t/tiles.json"), options()));
  }
  QString openError(const OnlineTerrainSource& s) {
    auto f = TerrainRgbElevationSource::open(s, options());
    test::settle(f);
    try {
      f.result();
    } catch (...) {
      return errorText(std::current_exception());
    }
    return "opened";
  }
  std::optional<ElevationTile> read(TerrainRgbElevationSource& src, int level, int x, int y) {
    return settled(src.readTile(level, x, y));
  }
  int requestsTo(const QByteArray& target) const { return int(server.targets().count(target)); }
  // Every file under tile_cache whose bytes contain `needle`.
  QStringList cacheFilesHolding(const QByteArray& needle) const {
    QStringList hits;
    QDirIterator it(support.path() + "/tile_cache", QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
      QFile f(it.next());
      if (f.open(QIODevice::ReadOnly) && f.readAll().contains(needle)) hits << f.fileName();
    }
    return hits;
  }
};

}  // namespace

TEST(TerrainRgbDecode, PixelsGiveTheirHeights) {
  struct Case {
    uchar r, g, b, a;
    double metres;
  } cases[] = {{0, 0, 0, 255, -10000}, {1, 134, 160, 0, 0}, {255, 255, 255, 255, 1667721.5}};
  QByteArray rgba;
  for (const auto& c : cases) {
    const char px[] = {char(c.r), char(c.g), char(c.b), char(c.a)};
    rgba.append(px, 4);
  }
  const ElevationTile tile = decodeTerrainRgbRgba(rgba, 3, 1);
  ASSERT_EQ(tile.width, 3);
  ASSERT_EQ(tile.height, 1);
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(tile.heights[i], cases[i].metres, 1e-6) << i;
  // Too few bytes for the size: nothing.
  EXPECT_EQ(decodeTerrainRgbRgba(rgba, 4, 1).width, 0);
  // Through the image codec, rows from the north.
  const auto png = TerrainRgbElevationSource::_decodeTile(
      terrainPng(2, [](int c, int r) { return 100.0 * r + c; }));
  ASSERT_TRUE(png.has_value());
  EXPECT_EQ(png->heights, (Float64Array{0, 1, 100, 101}));
  EXPECT_FALSE(TerrainRgbElevationSource::_decodeTile("not an image").has_value());
  // WebP, as the common services send it (lossless at quality 100).
  QImage image(2, 1, QImage::Format_RGBA8888);
  image.setPixelColor(0, 0, QColor(1, 134, 160));
  image.setPixelColor(1, 0, QColor(1, 134, 170));
  QByteArray webp;
  QBuffer buffer(&webp);
  buffer.open(QIODevice::WriteOnly);
  ASSERT_TRUE(image.save(&buffer, "WEBP", 100));
  const auto fromWebp = TerrainRgbElevationSource::_decodeTile(webp);
  ASSERT_TRUE(fromWebp.has_value());
  EXPECT_NEAR(fromWebp->heights[0], 0, 1e-6);
  EXPECT_NEAR(fromWebp->heights[1], 1, 1e-6);
}

// Terrain tiles have the base-map tiles' bounds: a small PNG declaring a huge picture is refused
// from its header, before any pixel (or height) is decoded.
TEST(TerrainRgbDecode, TilesPastTheBaseMapBoundsAreRefused) {
  const struct {
    const char* name;
    QByteArray bytes;
    bool decoded;
  } cases[] = {
      {"an ordinary tile", test::onePng(256, 256), true},
      {"the widest", test::onePng(SatelliteLayer::kMaxTileSide, 1), true},
      {"one column more", test::onePng(SatelliteLayer::kMaxTileSide + 1, 1), false},
      {"one row more", test::onePng(1, SatelliteLayer::kMaxTileSide + 1), false},
      // 110 KB or less that would become 256 MB of heights.
      {"5,700 × 5,700", test::onePng(5700, 5700), false},
      {"past the encoded bound", flatPng(1) + QByteArray(SatelliteLayer::kMaxTileBytes, 0), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_LT(c.bytes.size(), SatelliteLayer::kMaxTileBytes + 1024);
    const auto tile = TerrainRgbElevationSource::_decodeTile(c.bytes);
    ASSERT_EQ(tile.has_value(), c.decoded);
    if (!tile) continue;
    EXPECT_LE(tile->width, SatelliteLayer::kMaxTileSide);
    EXPECT_LE(tile->height, SatelliteLayer::kMaxTileSide);
    EXPECT_EQ(tile->heights.size(), qsizetype(tile->width) * tile->height);
  }
}

TEST(TerrainRgbTileJsonTest, ParsingAndTemplates) {
  const QString url = "https://h.example/a/b/tiles.json?key=K";
  const auto parse = [&](const char* text) {
    return TerrainRgbTileJson::fromJson(url, Json::parse(text));
  };
  auto tj = parse(R"({"tiles":["{z}/{x}/{y}.png"],"maxzoom":12})");
  ASSERT_TRUE(tj);
  EXPECT_EQ(tj->tileUrlTemplate, "https://h.example/a/b/{z}/{x}/{y}.png");
  EXPECT_EQ(tj->minZoom, 0);
  EXPECT_EQ(tj->maxZoom, 12);
  EXPECT_EQ(tj->bounds[1], -85.051129);
  EXPECT_EQ(tj->urlFor(9, 3, 511), "https://h.example/a/b/9/3/511.png");
  EXPECT_EQ(TerrainRgbTileJson::_resolveTemplate("noslash", "t/{z}.png"), "noslash/t/{z}.png");

  tj = parse(R"({"tiles":["http://o.example/{z}/{x}/{y}.webp?key=K"],"bounds":[1,2,3,4],
               "minzoom":2.9,"maxzoom":null})");
  ASSERT_TRUE(tj);
  EXPECT_EQ(tj->tileUrlTemplate, "http://o.example/{z}/{x}/{y}.webp?key=K");
  EXPECT_EQ(tj->bounds, (std::array<double, 4>{1, 2, 3, 4}));
  EXPECT_EQ(tj->minZoom, 2);
  EXPECT_EQ(tj->maxZoom, 14);
  EXPECT_EQ(parse(R"({"tiles":["a"],"bounds":[1,2,3]})")->bounds[0], -180);

  for (const char* bad :
       {R"({"tiles":[]})", R"({"tiles":"x"})", R"({})", R"({"tiles":["a"],"bounds":[1,2,"3",4]})",
        R"({"tiles":["a"],"minzoom":"1"})", R"({"tiles":["a"],"maxzoom":true})",
        R"({"tiles":["a"],"maxzoom":23})", R"({"tiles":["a"],"minzoom":-1})",
        R"({"tiles":["a"],"minzoom":6,"maxzoom":5})"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(parse(bad).has_value());
  }
  // The service key comes out of a template and nothing else changes.
  EXPECT_EQ(terrainRgbServiceKey(url), "K");
  EXPECT_EQ(terrainRgbServiceKey("http://x/t.json"), "");
  EXPECT_EQ(stripTerrainRgbServiceKey("http://x/{z}/{x}/{y}.png?key=K&v=2"),
            "http://x/{z}/{x}/{y}.png?v=2");
  EXPECT_EQ(stripTerrainRgbServiceKey("http://x/{z}.png?key=K"), "http://x/{z}.png");
  EXPECT_EQ(stripTerrainRgbServiceKey("http://x/{z}.png?monkey=1"), "http://x/{z}.png?monkey=1");
}

TEST_F(SourceFixture, SizesSampleAndLevelsOfAService) {
  server.route("/t/5/16/16.png",
               png(terrainPng(4, [](int c, int r) { return 10.0 * (r * 4 + c); })));
  server.route("/t/9/0/511.png", png(flatPng(42)));
  auto src = openWith(R"(,"maxzoom":12)");
  ASSERT_TRUE(src);
  EXPECT_EQ(src->maxLevel(), 12);
  EXPECT_EQ(src->width(), 1048576);
  EXPECT_EQ(src->height(), 1048576);
  EXPECT_FALSE(src->nodata().has_value());
  ASSERT_TRUE(src->stats().has_value());
  EXPECT_EQ(src->stats()->min, 0);
  EXPECT_EQ(src->stats()->max, 150);
  EXPECT_EQ(src->sampleWidth(), 4);
  ASSERT_TRUE(src->sample().has_value());
  EXPECT_EQ(src->sample()->size(), 16);

  // Level 3 reads zoom 9, column and row 0 … 511.
  const auto tile = read(*src, 3, 0, 511);
  ASSERT_TRUE(tile.has_value());
  EXPECT_EQ(tile->heights.first(), 42);
  // Outside the pyramid: none, without a request.
  const qsizetype before = server.requests().size();
  EXPECT_FALSE(read(*src, 3, 0, -1).has_value());
  EXPECT_FALSE(read(*src, 3, 512, 0).has_value());
  EXPECT_FALSE(read(*src, 13, 0, 0).has_value());
  EXPECT_EQ(server.requests().size(), before);
  // Only a 200 counts; a tile that does not decode is not remembered.
  server.route("/t/9/1/1.png", {204, "image/png", {}});
  server.route("/t/9/1/2.png", {304, "image/png", {}});
  server.route("/t/9/1/3.png", png("garbage"));
  EXPECT_FALSE(read(*src, 3, 1, 1).has_value());
  EXPECT_FALSE(read(*src, 3, 1, 2).has_value());
  EXPECT_FALSE(read(*src, 3, 1, 3).has_value());
  EXPECT_FALSE(read(*src, 3, 1, 4).has_value());  // 404
  EXPECT_EQ(src->memoryTileCount(), 1);
}

TEST_F(SourceFixture, SampleOfAShallowServiceAndNoSample) {
  server.route("/t/3/4/4.png", png(flatPng(7)));
  auto src = openWith(R"(,"maxzoom":3)");
  ASSERT_TRUE(src);
  EXPECT_EQ(requestsTo("/t/3/4/4.png"), 1);
  EXPECT_EQ(src->stats()->min, 7);
  // A missing sample tile is no failure.
  server.route("/u/tiles.json", json(R"({"tiles":["{z}/{x}/{y}.png"],"maxzoom":4})"));
  auto bare = settled(TerrainRgbElevationSource::open(sourceAt("/u/tiles.json"), options()));
  EXPECT_FALSE(bare->stats().has_value());
  EXPECT_FALSE(bare->sample().has_value());
  EXPECT_EQ(bare->sampleWidth(), 0);
}

TEST_F(SourceFixture, TileMemoryKeepsTheLast512AndTheDiskServesTheRest) {
  auto src = openWith(R"(,"maxzoom":9)");
  const QByteArray body = flatPng(1, 2);
  for (int i = 0; i < 513; ++i)
    server.route(QString("/t/9/%1/%2.png").arg(i % 512).arg(i / 512).toUtf8(), png(body));
  for (int i = 0; i < 513; ++i) ASSERT_TRUE(read(*src, 0, i % 512, i / 512).has_value()) << i;
  EXPECT_EQ(src->memoryTileCount(), 512);
  EXPECT_FALSE(src->hasMemoryTile(9, 0, 0));
  EXPECT_TRUE(src->hasMemoryTile(9, 1, 0));
  // The first tile comes back from the disk cache once its write has landed.
  const QString file = support.path() + "/tile_cache/" + src->diskCache().key() + "/9/0_0.bin";
  ASSERT_TRUE(QTest::qWaitFor([&] { return QFile::exists(file); }, test::kHangGuardMs));
  ASSERT_TRUE(read(*src, 0, 0, 0).has_value());
  EXPECT_EQ(requestsTo("/t/9/0/0.png"), 1);
  EXPECT_TRUE(src->hasMemoryTile(9, 0, 0));
  EXPECT_FALSE(src->hasMemoryTile(9, 1, 0));
}

// The tile memory is bounded by the bytes of its heights, kept as `float`: the oldest tiles go
// when a new one would pass the budget, and a tile over the whole budget is not kept at all
// (the disk still serves it).
TEST_F(SourceFixture, TileMemoryIsBoundedByBytesOfFloatHeights) {
  server.route("/t/tiles.json", json(R"({"tiles":["{z}/{x}/{y}.png"],"maxzoom":9})"));
  auto opts = options();
  const qint64 tileBytes = 16 * 16 * qint64(sizeof(float));
  opts.memoryBudgetBytes = 3 * tileBytes + tileBytes / 2;
  auto src = settled(TerrainRgbElevationSource::open(sourceAt("/t/tiles.json"), opts));
  ASSERT_TRUE(src);
  for (int i = 0; i < 5; ++i)
    server.route(QString("/t/9/%1/0.png").arg(i).toUtf8(), png(flatPng(1000 + i, 16)));
  server.route("/t/9/9/9.png", png(flatPng(5, 64)));
  for (int i = 0; i < 5; ++i) {
    ASSERT_TRUE(read(*src, 0, i, 0).has_value()) << i;
    EXPECT_LE(src->memoryBytes(), opts.memoryBudgetBytes) << i;
  }
  EXPECT_EQ(src->memoryTileCount(), 3);
  EXPECT_EQ(src->memoryBytes(), 3 * tileBytes);
  EXPECT_FALSE(src->hasMemoryTile(9, 1, 0));
  EXPECT_TRUE(src->hasMemoryTile(9, 2, 0));
  EXPECT_TRUE(src->hasMemoryTile(9, 4, 0));
  // Read again from memory, the heights are those decoded.
  const auto again = read(*src, 0, 4, 0);
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->heights, Float64Array(16 * 16, 1004));
  EXPECT_EQ(requestsTo("/t/9/4/0.png"), 1);
  // 64 × 64 heights are more than the whole budget: handed out, not kept, nothing evicted.
  const auto large = read(*src, 0, 9, 9);
  ASSERT_TRUE(large.has_value());
  EXPECT_EQ(large->heights.size(), 64 * 64);
  EXPECT_FALSE(src->hasMemoryTile(9, 9, 9));
  EXPECT_EQ(src->memoryTileCount(), 3);
  EXPECT_EQ(src->memoryBytes(), 3 * tileBytes);
  src->dispose();
  EXPECT_EQ(src->memoryBytes(), 0);
}

TEST_F(SourceFixture, BelowTheMinimumZoomTheCoveringTilesArePutTogether) {
  // Zoom 5 tiles of 4 × 4 samples; tile (x, y) holds 1000·x + 100·y + 10·row + col.
  for (int x = 0; x < 4; ++x)
    for (int y = 0; y < 4; ++y)
      server.route(
          QString("/t/5/%1/%2.png").arg(x).arg(y).toUtf8(),
          png(terrainPng(4, [x, y](int c, int r) { return 1000.0 * x + 100 * y + 10 * r + c; })));
  auto src = openWith(R"(,"minzoom":5,"maxzoom":12)");
  // Level 8 is zoom 4: tile (1, 0) is made of zoom-5 tiles (2, 0), (3, 0), (2, 1), (3, 1).
  const auto tile = read(*src, 8, 1, 0);
  ASSERT_TRUE(tile.has_value());
  ASSERT_EQ(tile->width, 4);
  ASSERT_EQ(tile->height, 4);
  const Float64Array expected{2000, 2002, 3000, 3002,  //
                              2020, 2022, 3020, 3022,  //
                              2100, 2102, 3100, 3102,  //
                              2120, 2122, 3120, 3122};
  EXPECT_EQ(tile->heights, expected);
  for (const char* t : {"/t/5/2/0.png", "/t/5/3/0.png", "/t/5/2/1.png", "/t/5/3/1.png"})
    EXPECT_EQ(requestsTo(t), 1) << t;
  // Two zooms below: 16 tiles; three below: none, and nothing is asked.
  EXPECT_EQ(read(*src, 9, 0, 0)->heights.first(), 0);
  const qsizetype before = server.requests().size();
  EXPECT_FALSE(read(*src, 10, 0, 0).has_value());
  EXPECT_FALSE(read(*src, 8, 16, 0).has_value());
  EXPECT_EQ(server.requests().size(), before);
  // A missing covering tile leaves the whole tile unread.
  EXPECT_FALSE(read(*src, 8, 3, 3).has_value());
}

TEST_F(SourceFixture, OpeningFailuresAndTheCachedTileJson) {
  server.route("/e/tiles.json", json("{}", 500));
  EXPECT_EQ(openError(sourceAt("/e/tiles.json")), "在线地形服务暂时不可用");
  server.route("/x/tiles.json", json(R"({"tiles":[]})"));
  EXPECT_EQ(openError(sourceAt("/x/tiles.json")), "在线地形服务配置不可用");
  server.route("/y/tiles.json", json("[1]"));
  EXPECT_EQ(openError(sourceAt("/y/tiles.json")), "在线地形服务配置不可用");

  // A service without a configured address: refused before any request.
  OnlineTerrainSource unconfigured = OnlineTerrainSource::builtinSource();
  unconfigured.tileJsonUrl.clear();
  const qsizetype before = server.requests().size();
  EXPECT_EQ(openError(unconfigured), "在线地形服务配置不可用");
  EXPECT_EQ(openError(sourceAt("").copyWith({.tileJsonUrl = "ftp://127.0.0.1/t.json"})),
            "在线地形服务配置不可用");
  EXPECT_EQ(server.requests().size(), before);

  // No cache and nobody listening: the open fails.
  OnlineTerrainSource down;
  down.tileJsonUrl =
      QString("http://127.0.0.1:%1/tiles.json").arg(LoopbackHttpServer::closedPort());
  EXPECT_EQ(openError(down), "在线地形服务暂时不可用");

  // Opened once, the TileJSON is cached; with the service gone the cached copy opens it.
  {
    auto peer = std::make_unique<LoopbackHttpServer>();
    OnlineTerrainSource there;
    there.tileJsonUrl = peer->baseUrl() + "/c/tiles.json";
    peer->route("/c/tiles.json", json(R"({"tiles":["{z}/{x}/{y}.png"],"maxzoom":6})"));
    ASSERT_EQ(openError(there), "opened");
    const QString folder = support.path() + "/tile_cache/tilejson";
    ASSERT_TRUE(QTest::qWaitFor([&] { return !QDir(folder).isEmpty(); }, test::kHangGuardMs));
    const QString url = there.tileJsonUrl;
    peer.reset();  // the port closes
    auto src = settled(TerrainRgbElevationSource::open(there, options()));
    ASSERT_TRUE(src);
    EXPECT_EQ(src->maxLevel(), 6);
    EXPECT_EQ(src->tileJson().tileUrlTemplate,
              url.left(url.lastIndexOf('/') + 1) + "{z}/{x}/{y}.png");
  }
}

TEST_F(SourceFixture, TheServiceKeyStaysOutOfFilesAndGoesWithEveryRequest) {
  const QByteArray key = "Ab3dEf6hIj9kLm2nOp5q";
  const QByteArray tileJson = R"({"tiles":[")" + server.baseUrl().toUtf8() +
                              R"(/k/{z}/{x}/{y}.png?key=)" + key + R"("],"maxzoom":2})";
  server.route("/k/tiles.json?key=" + key, json(tileJson));
  server.route("/k/2/2/2.png?key=" + key, png(flatPng(5)));
  server.route("/k/2/3/1.png?key=" + key, png(flatPng(6)));
  const OnlineTerrainSource s = sourceAt("/k/tiles.json?key=" + QString::fromUtf8(key));
  auto src = settled(TerrainRgbElevationSource::open(s, options()));
  ASSERT_TRUE(src);
  EXPECT_FALSE(src->tileJson().tileUrlTemplate.contains("key="));
  EXPECT_EQ(src->stats()->min, 5);  // the sample, requested with the key
  EXPECT_EQ(read(*src, 0, 3, 1)->heights.first(), 6);
  for (const auto& r : server.requests())
    EXPECT_TRUE(r.target.endsWith("key=" + key)) << r.target.constData();

  // Wait for the cache writes, then look at every file.
  const QString tile = support.path() + "/tile_cache/" + src->diskCache().key() + "/2/3_1.bin";
  ASSERT_TRUE(QTest::qWaitFor([&] { return QFile::exists(tile); }, test::kHangGuardMs));
  ASSERT_TRUE(
      QTest::qWaitFor([&] { return !QDir(support.path() + "/tile_cache/tilejson").isEmpty(); },
                      test::kHangGuardMs));
  EXPECT_EQ(cacheFilesHolding("key="), QStringList());
  EXPECT_EQ(cacheFilesHolding(key), QStringList());
  // Reopened from the cached copy, the key is put back on the tile requests.
  server.route("/k/2/0/0.png?key=" + key, png(flatPng(8)));
  auto again = settled(TerrainRgbElevationSource::open(s, options()));
  EXPECT_EQ(read(*again, 0, 0, 0)->heights.first(), 8);
}

TEST_F(SourceFixture, DisposeEmptiesTheMemoryAndEndsReads) {
  server.route("/t/2/0/0.png", png(flatPng(3)));
  server.route("/t/2/3/3.png", {200, "image/png", {}, true});  // never answers
  auto src = openWith(R"(,"maxzoom":2)");
  ASSERT_TRUE(read(*src, 0, 0, 0).has_value());
  auto pending = src->readTile(0, 3, 3);
  ASSERT_TRUE(QTest::qWaitFor([&] { return requestsTo("/t/2/3/3.png") == 1; }, test::kHangGuardMs));
  src->dispose();
  test::settle(pending);
  EXPECT_FALSE(resultOf(pending).value_or(std::nullopt).has_value());
  EXPECT_EQ(src->memoryTileCount(), 0);
  EXPECT_FALSE(read(*src, 0, 0, 0).has_value());
}

// TileJSON from a service is read within the bounds of outside JSON: a document of 90,000 keys
// (under the 1 MiB cap) or nested past 64 levels is refused as an unusable configuration, and
// never cached.
TEST_F(SourceFixture, HostileTileJsonIsRefusedWithinItsBounds) {
  QByteArray manyKeys = R"({"tiles":["{z}/{x}/{y}.png"])";
  for (int i = 0; i < 90'000; ++i) manyKeys += ",\"k" + QByteArray::number(10'000 + i) + "\":0";
  manyKeys += "}";
  ASSERT_LT(manyKeys.size(), TerrainRgbElevationSource::kMaxTileJsonBytes);
  QByteArray deep = R"({"tiles":["{z}/{x}/{y}.png"],"x":)";
  deep += QByteArray(100, '[') + QByteArray(100, ']') + "}";
  QByteArray busy = R"({"tiles":["{z}/{x}/{y}.png"])";
  for (int i = 0; i < 9'000; ++i) busy += ",\"k" + QByteArray::number(i) + "\":0";
  busy += "}";
  const struct {
    const char* name;
    QByteArray body;
    QString outcome;
  } cases[] = {
      {"90,000 keys", manyKeys, kTerrainRgbConfigUnavailable},
      {"100 levels deep", deep, kTerrainRgbConfigUnavailable},
      {"9,000 keys", busy, "opened"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const QByteArray path = "/h" + QByteArray::number(n++) + "/tiles.json";
    server.route(path, json(c.body));
    EXPECT_EQ(openError(sourceAt(QString::fromLatin1(path))), c.outcome);
  }
  // Only the usable one was kept for the next opening.
  const QString folder = support.path() + "/tile_cache/tilejson";
  ASSERT_TRUE(QTest::qWaitFor([&] { return QDir(folder).entryList(QDir::Files).size() == 1; },
                              test::kHangGuardMs));
}

// Opening ends by its deadline however slowly the service answers: a byte now and then restarts
// a transfer's own time-out, never the opening's.
TEST_F(SourceFixture, ATricklingServiceNeverKeepsTheOpeningForEver) {
  ManualClock clock;
  auto opts = options();
  opts.clock = &clock;
  QTimer trickle;
  QObject::connect(&trickle, &QTimer::timeout, [this] { server.push(" "); });

  // The TileJSON trickles: the opening fails at the deadline.
  server.routeStream("/slow/tiles.json",
                     {200, "application/json", {"{"}, test::LoopbackStream::End::stall, {}});
  auto f = TerrainRgbElevationSource::open(sourceAt("/slow/tiles.json"), opts);
  ASSERT_TRUE(
      QTest::qWaitFor([&] { return requestsTo("/slow/tiles.json") == 1; }, test::kHangGuardMs));
  trickle.start(100);
  clock.advance(TerrainRgbElevationSource::kOpenDeadlineMs - 1);
  QCoreApplication::processEvents();
  EXPECT_FALSE(f.isFinished());
  clock.advance(1);
  ASSERT_TRUE(QTest::qWaitFor([&] { return f.isFinished(); }, test::kHangGuardMs));
  try {
    f.result();
    ADD_FAILURE() << "opened";
  } catch (...) {
    EXPECT_EQ(errorText(std::current_exception()), kTerrainRgbServiceUnavailable);
  }

  // The sample tile trickles: the source opens without a sample at the deadline.
  trickle.stop();
  server.route("/s/tiles.json", json(R"({"tiles":["{z}/{x}/{y}.png"],"maxzoom":2})"));
  server.routeStream("/s/2/2/2.png",
                     {200, "image/png", {"\x89"}, test::LoopbackStream::End::stall, {}});
  auto g = TerrainRgbElevationSource::open(sourceAt("/s/tiles.json"), opts);
  ASSERT_TRUE(QTest::qWaitFor([&] { return requestsTo("/s/2/2/2.png") == 1; }, test::kHangGuardMs));
  trickle.start(100);
  clock.advance(TerrainRgbElevationSource::kOpenDeadlineMs);
  ASSERT_TRUE(QTest::qWaitFor([&] { return g.isFinished(); }, test::kHangGuardMs));
  const auto src = g.result();
  ASSERT_TRUE(src);
  EXPECT_FALSE(src->stats().has_value());
  EXPECT_EQ(clock.pendingCount(), 0);
}
