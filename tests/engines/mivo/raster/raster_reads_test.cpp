// RGBA windows, band values and nodata through the binding over the built engine.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/mivo/mivo_native.h"
#include "raster_fixtures.h"
#include "support/test_env.h"

namespace terrakit {
namespace {

using test::makeRaster;
using test::RasterSpec;

MivoNative& engine() { return MivoNative::instance(); }

using Rgba = std::array<int, 4>;

Rgba pixel(const QByteArray& rgba, int width, int x, int y) {
  const auto* p = reinterpret_cast<const uint8_t*>(rgba.constData()) + 4 * (y * width + x);
  return {p[0], p[1], p[2], p[3]};
}

// Reads the whole raster at its own size (no resampling).
QByteArray readAll(const QString& path, int w, int h) {
  RasterHandle r = engine().rasterOpen(path);
  QByteArray out = engine().readRgbaWindow(r, 0, 0, w, h, w, h);
  engine().rasterClose(r);
  return out;
}

TEST(RasterRgba, BandsBecomeRgbaByTheirKind) {
  test::TempDir dir;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* name;
    RasterSpec rasterDef;
    // Expected colours of pixels (0,0), (1,0) and (2,0).
    Rgba p0, p1, p2;
    const char* driver = "GTiff";
  };
  std::vector<Case> cases;
  {
    // One 8-bit band: grey as it is; the nodata value is transparent.
    RasterSpec s;
    s.nodata = 0;
    s.value = [](int, int x, int) { return std::array{0.0, 90.0, 255.0}[size_t(x % 3)]; };
    cases.push_back({"grey", s, {0, 0, 0, 0}, {90, 90, 90, 255}, {255, 255, 255, 255}});
  }
  {
    // Elevations: stretched from the band's minimum to its maximum; NaN is transparent.
    RasterSpec s;
    s.type = GDT_Float32;
    s.value = [nan](int, int x, int y) {
      if (y == 2) return 500.0;
      return std::array{100.0, 1100.0, nan}[size_t(x % 3)];
    };
    cases.push_back({"elevation", s, {0, 0, 0, 255}, {255, 255, 255, 255}, {0, 0, 0, 0}});
  }
  {
    // A palette: each index takes its colour table entry, its alpha included.
    RasterSpec s;
    s.palette = {{0, 0, 0, 255}, {255, 0, 0, 255}, {0, 0, 255, 0}};
    s.value = [](int, int x, int) { return double(x % 3); };
    // PNG keeps the entries' alpha (TIFF colour maps have none).
    cases.push_back({"palette", s, {0, 0, 0, 255}, {255, 0, 0, 255}, {0, 0, 255, 0}, "PNG"});
  }
  {
    RasterSpec s;
    s.bands = 3;
    s.options = {"PHOTOMETRIC=RGB"};
    s.value = [](int b, int x, int) { return double(10 * b + x); };
    cases.push_back({"rgb", s, {10, 20, 30, 255}, {11, 21, 31, 255}, {12, 22, 32, 255}});
  }
  {
    // Band order follows the colour interpretation, and the alpha band is the alpha.
    RasterSpec s;
    s.bands = 4;
    s.interp = {GCI_BlueBand, GCI_GreenBand, GCI_RedBand, GCI_AlphaBand};
    s.options = {"ALPHA=YES"};
    s.value = [](int b, int x, int) {
      return b == 4 ? std::array{255.0, 128.0, 0.0}[size_t(x % 3)] : double(10 * b + x);
    };
    cases.push_back({"bgra", s, {30, 20, 10, 255}, {31, 21, 11, 128}, {32, 22, 12, 0}});
  }
  {
    RasterSpec s;
    s.bands = 2;
    s.interp = {GCI_GrayIndex, GCI_AlphaBand};
    s.options = {"ALPHA=YES"};
    s.value = [](int b, int x, int) { return b == 2 ? (x == 1 ? 0.0 : 255.0) : double(40 + x); };
    cases.push_back({"grey+alpha", s, {40, 40, 40, 255}, {41, 41, 41, 0}, {42, 42, 42, 255}});
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const QString path =
        dir.file(QString::fromLatin1(c.name) + (QByteArray(c.driver) == "PNG" ? ".png" : ".tif"));
    ASSERT_TRUE(makeRaster(path, c.rasterDef, c.driver));
    const QByteArray rgba = readAll(path, 4, 3);
    ASSERT_EQ(rgba.size(), 4 * 3 * 4);
    EXPECT_EQ(pixel(rgba, 4, 0, 0), c.p0);
    EXPECT_EQ(pixel(rgba, 4, 1, 0), c.p1);
    EXPECT_EQ(pixel(rgba, 4, 2, 0), c.p2);
  }
}

TEST(RasterRgba, ReprojectedRasterFillsItsRenderBox) {
  // A geographic raster, red on its western half and blue on its eastern, is served on the
  // Mercator plane: the columns keep their colours and every pixel of the box is covered.
  test::TempDir dir;
  const QString path = dir.file(QStringLiteral("halves.tif"));
  RasterSpec s;
  s.width = 40;
  s.height = 40;
  s.bands = 3;
  s.epsg = 4326;
  s.gt = std::array<double, 6>{110, 0.05, 0, 32, 0, -0.05};
  s.options = {"PHOTOMETRIC=RGB"};
  s.value = [](int b, int x, int) {
    return (b == 1 && x < 20) || (b == 3 && x >= 20) ? 255.0 : 0.0;
  };
  ASSERT_TRUE(makeRaster(path, s));
  RasterHandle r = engine().rasterOpen(path);
  const int w = engine().rasterWidth(r), h = engine().rasterHeight(r);
  EXPECT_NEAR(double(w) * h, 1600.0, 160.0);
  // At full size, and shrunk (warped straight to the smaller size).
  for (int f : {1, 3}) {
    const int ow = w / f, oh = h / f;
    const QByteArray rgba = engine().readRgbaWindow(r, 0, 0, w, h, ow, oh);
    for (int y : {0, oh / 2, oh - 1}) {
      EXPECT_EQ(pixel(rgba, ow, 1, y), (Rgba{255, 0, 0, 255})) << f << " " << y;
      EXPECT_EQ(pixel(rgba, ow, ow - 2, y), (Rgba{0, 0, 255, 255})) << f << " " << y;
    }
  }
  engine().rasterClose(r);
}

TEST(RasterWindows, BandValuesNodataAndFailures) {
  test::TempDir dir;
  const QString withNodata = dir.file(QStringLiteral("dem.tif"));
  const QString without = dir.file(QStringLiteral("plain.tif"));
  RasterSpec s;
  s.width = 100;
  s.height = 100;
  s.type = GDT_Float32;
  s.epsg = 3857;
  s.gt = std::array<double, 6>{0, 10, 0, 0, 0, -10};
  s.nodata = -9999;
  s.value = [](int, int x, int y) { return x < 2 && y < 2 ? -9999.0 : x + 1000.0 * y; };
  ASSERT_TRUE(makeRaster(withNodata, s));
  s.nodata.reset();
  ASSERT_TRUE(makeRaster(without, s));

  RasterHandle r = engine().rasterOpen(withNodata);
  EXPECT_EQ(engine().bandNodata(r), -9999.0);
  const Float64Array exact = engine().readBandF64(r, 10, 20, 3, 2, 3, 2);
  EXPECT_EQ(exact, (Float64Array{20010, 20011, 20012, 21010, 21011, 21012}));
  // Shrunk 2:1 the values are averaged, nodata left out.
  const Float64Array half = engine().readBandF64(r, 0, 0, 4, 4, 2, 2);
  ASSERT_EQ(half.size(), 4);
  EXPECT_EQ(half[0], -9999.0);
  EXPECT_NEAR(half[1], (2 + 3 + 1002 + 1003) / 4.0, 1e-9);
  EXPECT_NEAR(half[2], (2000 + 2001 + 3000 + 3001) / 4.0, 1e-9);

  // A window outside the raster fails with the window in the message.
  try {
    engine().readRgbaWindow(r, 0, 0, 512, 512, 256, 256);
    FAIL();
  } catch (const MivoError& e) {
    EXPECT_EQ(e.message(), QStringLiteral("窗口读取失败: (0,0,512,512)→(256,256)"));
  }
  try {
    engine().readBandF64(r, 90, 0, 20, 10, 4, 4);
    FAIL();
  } catch (const MivoError& e) {
    EXPECT_EQ(e.message(), QStringLiteral("波段窗口读取失败: (90,0,20,10)→(4,4)"));
  }
  EXPECT_THROW(engine().readRgbaWindow(r, -1, 0, 10, 10, 10, 10), MivoError);
  EXPECT_THROW(engine().readRgbaWindow(r, 0, 0, 10, 10, 0, 10), MivoError);
  engine().rasterClose(r);

  r = engine().rasterOpen(without);
  EXPECT_EQ(engine().bandNodata(r), std::nullopt);
  EXPECT_EQ(engine().rasterOverviewCount(r), 0);
  engine().rasterClose(r);

  // Reprojected, an elevation raster without nodata marks the area outside its footprint as
  // nodata rather than as ground at height 0.
  const QString utm = dir.file(QStringLiteral("utm.tif"));
  s.epsg = 32650;
  s.gt = std::array<double, 6>{300000, 10, 0, 3320000, 0, -10};  // west of the central meridian
  s.value = [](int, int, int) { return 500.0; };
  ASSERT_TRUE(makeRaster(utm, s));
  r = engine().rasterOpen(utm);
  EXPECT_EQ(engine().bandNodata(r), -32768.0);
  const int w = engine().rasterWidth(r), h = engine().rasterHeight(r);
  const Float64Array all = engine().readBandF64(r, 0, 0, w, h, w, h);
  EXPECT_EQ(all[qsizetype(h / 2) * w + w / 2], 500.0);
  EXPECT_GT(std::count(all.begin(), all.end(), -32768.0), 0);
  EXPECT_EQ(std::count_if(all.begin(), all.end(), [](double v) { return v != 500 && v != -32768; }),
            0);
  engine().rasterClose(r);

  // Reprojected with a nodata value of its own, it keeps that value: its nodata pixels and the
  // area outside its footprint read as nodata, not as ground at height 0.
  const QString utmNodata = dir.file(QStringLiteral("utm_nodata.tif"));
  s.nodata = -9999;
  s.value = [](int, int x, int) { return x < 50 ? -9999.0 : 500.0; };
  ASSERT_TRUE(makeRaster(utmNodata, s));
  r = engine().rasterOpen(utmNodata);
  EXPECT_EQ(engine().bandNodata(r), -9999.0);
  const int w2 = engine().rasterWidth(r), h2 = engine().rasterHeight(r);
  const Float64Array values = engine().readBandF64(r, 0, 0, w2, h2, w2, h2);
  EXPECT_GT(std::count(values.begin(), values.end(), -9999.0), values.size() / 3);
  EXPECT_GT(std::count(values.begin(), values.end(), 500.0), values.size() / 4);
  EXPECT_EQ(
      std::count_if(values.begin(), values.end(), [](double v) { return v != 500 && v != -9999; }),
      0);
  engine().rasterClose(r);
}

}  // namespace
}  // namespace terrakit
