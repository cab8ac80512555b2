// The DEM layer: preview and tiles coloured with the current ramp and shaded with cells that
// grow with the level, style changes that re-colour everything once while pans reset nothing,
// the sample level, and a DEM without valid heights that draws nothing.
#include <gdal.h>
#include <gtest/gtest.h>

#include <QPainter>
#include <QTest>

#include <cmath>

#include "features/raster/elevation_layer.h"
#include "features/raster/elevation_lut.h"
#include "features/raster/elevation_source.h"
#include "features/raster/raster_pyramid.h"
#include "raster_source_test_support.h"

namespace terrakit {
namespace {

// Heights of a surface rising to the east and the south, at full resolution.
double surface(int x, int y) { return 100 + x * 0.5 + y * 0.25; }

// A width × height DEM in memory over a WGS 84 box near the equator, whose tiles are read
// from `surface` and counted.
struct MemoryDem {
  std::shared_ptr<ElevationSource> source;
  // Shared with the tile reader's lambda, so the count stays visible here after the struct is
  // returned or copied.
  std::shared_ptr<int> reads = std::make_shared<int>(0);
};
MemoryDem memoryDem(int width, int height, double cellM = 30, std::optional<double> nodata = {},
                    std::function<double(int, int)> heights = surface) {
  ElevationSource::Opened o;
  o.width = width;
  o.height = height;
  o.overviewCount = 1;
  // Metres become degrees at the equator's scale, so cellSizeMeters gives back about cellM: 2000
  // cells of 30 m span 60000 / 111320 ≈ 0.539° of longitude. The box is centred on the equator,
  // where a degree of longitude is not yet shortened.
  const double dLon = width * cellM / 111320;
  const double dLat = height * cellM / 110540;
  o.bounds = {100, -dLat / 2, 100 + dLon, dLat / 2};
  o.nodata = nodata;
  // Whole steps through the full grid: 2048 × 1024 gives step 4 and a 512 × 256 sample, 600 × 400
  // gives step 1 and keeps its size. The lower bound of 1 keeps grids under 512 from dividing by
  // zero.
  const int step = std::max(1, std::max(width, height) / 512);
  o.sampleWidth = width / step;
  o.sampleHeight = height / step;
  Float64Array sample;
  for (int y = 0; y < o.sampleHeight; ++y)
    for (int x = 0; x < o.sampleWidth; ++x) sample << heights(x * step, y * step);
  o.sample = sample;
  MemoryDem dem;
  dem.source = ElevationSource::inMemory(
      o, [width, height, heights, reads = dem.reads](int level, int tx, int ty) {
        // Counted before the window check, so a request outside the grid would show up in the
        // count as well.
        ++*reads;
        const auto t = rasterTileWindow(width, height, level, tx, ty);
        if (!t) return std::optional<ElevationTile>();
        ElevationTile tile{{}, t->w, t->h};
        // The window's origin is in full-resolution pixels and each tile pixel steps 2^level of
        // them: at level 1, x = 3 reads column sx + 6. The height is picked, not averaged.
        for (int y = 0; y < t->h; ++y)
          for (int x = 0; x < t->w; ++x)
            tile.heights << heights(t->sx + (x << level), t->sy + (y << level));
        return std::optional<ElevationTile>(tile);
      });
  return dem;
}

// The layer's box in the viewport's units, two by one like the 2048 × 1024 DEM; it is independent
// of the source's bounds in degrees.
constexpr std::array<double, 4> kBounds{0, 0, 2, 1};

// Hillshading scales the three channels by one factor, so a shaded grey still has equal channels
// and this tells the gray ramp from the coloured ones.
bool isGrey(QRgb c) { return qRed(c) == qGreen(c) && qGreen(c) == qBlue(c); }

TEST(ElevationLayer, ARampChangeRecoloursPreviewAndTilesOncePansResetNothing) {
  MemoryDem dem = memoryDem(2048, 1024);
  ElevationLayer layer;
  layer.setInputs(dem.source, QStringLiteral("terrain"), true, kHillshadeStrength);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !layer.preview().isNull(); }, test::kHangGuardMs));
  EXPECT_EQ(layer.preview().size(), QSize(512, 256));
  EXPECT_FALSE(isGrey(layer.preview().pixel(256, 128)));

  // Level 1 over the middle of the DEM: a few tiles, read at once from memory.
  const MapViewport view{{1, 0.5}, 2048 / 2.0 / 2.5, 0, QSizeF(500, 300)};
  // The first layout asks for the missing tiles, the wait lets their reads arrive in the cache,
  // and the second layout returns a painter that holds the decoded images.
  const auto layoutUntilCached = [&](const MapViewport& v) {
    RasterTilePainter p = layer.layout(kBounds, v);
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
          for (const QString& key : layer.visibleKeys())
            if (!layer.isCached(key)) return false;
          return true;
        },
        test::kHangGuardMs));
    return layer.layout(kBounds, v);
  };
  RasterTilePainter p = layoutUntilCached(view);
  // The DEM has 1024 pixels per unit and the view 409.6, so 2.5 DEM pixels fall on one screen
  // pixel. Level 1 merges 2 of them and is still finer than the screen; level 2 would merge 4.
  EXPECT_EQ(p.level, 1);
  const qsizetype tileCount = p.tiles.size();
  ASSERT_GT(tileCount, 1);
  // One read per tile: the second layout took them from the cache.
  EXPECT_EQ(*dem.reads, tileCount);
  for (const RasterVisTile& t : p.tiles)
    EXPECT_FALSE(isGrey(p.decoded.value(RasterTileLayer::tileKey(1, t.tx, t.ty)).pixel(8, 8)));

  // Terrain → gray: the cache and preview go at once, then come back grey, each tile read once.
  layer.setInputs(dem.source, QStringLiteral("gray"), true, kHillshadeStrength);
  EXPECT_TRUE(layer.cachedKeys().empty());
  EXPECT_TRUE(layer.preview().isNull());
  ASSERT_TRUE(QTest::qWaitFor([&] { return !layer.preview().isNull(); }, test::kHangGuardMs));
  EXPECT_TRUE(isGrey(layer.preview().pixel(256, 128)));
  p = layoutUntilCached(view);
  // The colour change reads each tile a second time, and no more than that.
  EXPECT_EQ(*dem.reads, 2 * tileCount);
  for (const RasterVisTile& t : p.tiles)
    EXPECT_TRUE(isGrey(p.decoded.value(RasterTileLayer::tileKey(1, t.tx, t.ty)).pixel(8, 8)));

  // A pan with the same inputs keeps the preview and every cached tile.
  const qint64 previewKey = layer.preview().cacheKey();
  // A QImage gets a new cache key when its content is replaced or altered, so an equal key means
  // the preview was left alone.
  const std::deque<QString> cached = layer.cachedKeys();
  MapViewport panned = view;
  // About 8 screen pixels at 409.6 per unit.
  panned.focus += QPointF(0.02, 0);
  layer.setInputs(dem.source, QStringLiteral("gray"), true, kHillshadeStrength);
  layer.layout(kBounds, panned);
  EXPECT_EQ(layer.preview().cacheKey(), previewKey);
  for (const QString& key : cached) EXPECT_TRUE(layer.isCached(key)) << key.toStdString();
}

TEST(ElevationLayer, TilesShadeWithCellsScaledByTheirLevel) {
  MemoryDem dem = memoryDem(2000, 2000, 30);
  // The tile check below multiplies these sizes, so they are first shown to be the 30 m the DEM
  // was built with.
  const auto [cx, cy] = dem.source->cellSizeMeters();
  EXPECT_NEAR(cx, 30, 0.01);
  EXPECT_NEAR(cy, 30, 0.01);

  ElevationLayer layer;
  layer.setInputs(dem.source, QStringLiteral("spectral"), true, kHillshadeStrength);
  // A rough tile: shading depends strongly on the cell size.
  Float64Array heights;
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 32; ++x) heights << 200 + 40 * std::sin(x * 0.7) + 25 * std::cos(y * 0.4);
  const QImage drawn = layer._renderTile(heights, 32, 32, 3);
  ASSERT_EQ(drawn.size(), QSize(32, 32));

  // Builds the tile by hand from the colour and hillshade functions. The stretch uses the
  // statistics of the whole DEM, not of the tile, or neighbouring tiles would not match in colour.
  const auto expected = [&](double cell) {
    QByteArray rgba =
        colorizeElevation(heights, std::nullopt, elevationRampByName(QStringLiteral("spectral")),
                          *dem.source->stats());
    blendHillshade(rgba, hillshadeFromElevation(heights, 32, 32, std::nullopt, cell, cell));
    // This QImage only wraps the bytes of rgba; the conversion makes a copy that outlives the
    // local array.
    return QImage(reinterpret_cast<const uchar*>(rgba.constData()), 32, 32, 32 * 4,
                  QImage::Format_RGBA8888)
        .convertToFormat(QImage::Format_ARGB32_Premultiplied);
  };
  EXPECT_EQ(drawn, expected(cx * 8));  // 240 m cells
  // Shows that the heights are rough enough for a wrong cell size to be noticed.
  EXPECT_NE(drawn, expected(cx));

  // Without the hillshade: the ramp's colours alone.
  layer.setInputs(dem.source, QStringLiteral("spectral"), false, kHillshadeStrength);
  QByteArray pure = colorizeElevation(
      heights, std::nullopt, elevationRampByName(QStringLiteral("spectral")), *dem.source->stats());
  EXPECT_EQ(layer._renderTile(heights, 32, 32, 3),
            QImage(reinterpret_cast<const uchar*>(pure.constData()), 32, 32, 32 * 4,
                   QImage::Format_RGBA8888)
                .convertToFormat(QImage::Format_ARGB32_Premultiplied));
  EXPECT_TRUE(layer._renderTile(heights, 0, 32, 3).isNull());
}

TEST(ElevationLayer, ADemOfOnlyNodataDrawsNothing) {
  // Each height equals the nodata value, so there are no statistics to stretch colours with.
  MemoryDem dem = memoryDem(600, 400, 30, -9999.0, [](int, int) { return -9999.0; });
  EXPECT_FALSE(dem.source->stats());
  ElevationLayer layer;
  layer.setInputs(dem.source, QStringLiteral("terrain"), true, kHillshadeStrength);
  const MapViewport view{{1, 0.5}, 300, 0, QSizeF(600, 300)};
  RasterTilePainter p = layer.layout(kBounds, view);
  // Tiles are still laid out and read, though nothing can be coloured.
  ASSERT_FALSE(p.tiles.isEmpty());
  // Nothing in flight could also mean nothing has started, so the read count is awaited together
  // with it.
  ASSERT_TRUE(
      QTest::qWaitFor([&] { return *dem.reads >= p.tiles.size() && layer.inFlightCount() == 0; },
                      test::kHangGuardMs));
  p = layer.layout(kBounds, view);
  EXPECT_TRUE(layer.cachedKeys().empty());
  EXPECT_TRUE(layer.preview().isNull());
  QImage canvas(600, 300, QImage::Format_ARGB32_Premultiplied);
  canvas.fill(Qt::transparent);
  QPainter painter(&canvas);
  p.paint(painter, QSizeF(600, 300));
  painter.end();
  // The canvas must equal an untouched one, pixel for pixel.
  EXPECT_EQ(canvas, [] {
    QImage empty(600, 300, QImage::Format_ARGB32_Premultiplied);
    empty.fill(Qt::transparent);
    return empty;
  }());
}

class ElevationLayerFile : public test::RasterSourceTest {};

TEST_F(ElevationLayerFile, A2048By1024DemHasA512By256SampleAtLevel2) {
  test::RasterSpec s;
  s.width = 2048;
  s.height = 1024;
  s.type = GDT_Float32;
  s.value = [](int, int x, int y) { return 100.0 + x * 0.01 + y * 0.02; };
  const QString path = makeFixture(QStringLiteral("dem.tif"), s);
  auto source = resultOf(ElevationSource::open(path, options()));
  ASSERT_TRUE(source);
  EXPECT_EQ(source->sampleWidth(), 512);
  EXPECT_EQ(source->sampleHeight(), 256);
  ElevationLayer layer;
  layer.setInputs(source, QStringLiteral("terrain"), true, kHillshadeStrength);
  // The sample is a quarter of the full width, 2048 / 512 = 4 = 2², which is the scale of level 2.
  EXPECT_EQ(layer._sampleLevel(), 2);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !layer.preview().isNull(); }, test::kHangGuardMs));
  EXPECT_EQ(layer.preview().size(), QSize(512, 256));
  // The layer reads from the source, so it is disposed of first.
  layer.dispose();
  source->dispose();
}

}  // namespace
}  // namespace terrakit
