// Heights to pixels: the four ramps and their sampling, the percentile stretch, the hillshade
// and its blend, and what nodata does to both.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "features/raster/elevation_lut.h"
#include "features/raster/elevation_source.h"

namespace terrakit {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

struct Rgb {
  int r, g, b;
  bool operator==(const Rgb&) const = default;
};
void PrintTo(const Rgb& c, std::ostream* os) {
  *os << "(" << c.r << "," << c.g << "," << c.b << ")";
}
Rgb rgb(const QColor& c) { return {c.red(), c.green(), c.blue()}; }

TEST(ElevationRamps, NamesOrderAndLookup) {
  QStringList names;
  for (const ElevationRamp& r : elevationRamps()) names << r.name + u'=' + r.label;
  EXPECT_EQ(names, (QStringList{"terrain=地形", "spectral=光谱", "gray=灰度", "bluyl=蓝黄"}));
  for (const char* name : {"terrain", "spectral", "gray", "bluyl"})
    EXPECT_EQ(elevationRampByName(QString::fromLatin1(name)).name, QString::fromLatin1(name));
  for (const char* other : {"Terrain", "", "GRAY", "viridis"})
    EXPECT_EQ(elevationRampByName(QString::fromLatin1(other)).name, "terrain") << other;
}

TEST(ElevationRamps, Sampling) {
  const struct {
    const char* ramp;
    double t;
    Rgb colour;
  } cases[] = {
      {"terrain", 0.05, {60, 126, 130}},  // halfway between the first two stops, halves up
      {"terrain", 0.6, {203, 178, 127}}, {"spectral", 0.5, {255, 255, 191}},  // exactly on a stop
      {"terrain", 0, {51, 102, 153}},    {"gray", 0.5, {130, 130, 130}},
      {"terrain", 1.5, {245, 245, 245}},  // past the end: the last stop
      {"spectral", 1.5, {213, 62, 79}},  {"bluyl", 7, {250, 230, 130}},
      {"terrain", kNaN, {51, 102, 153}},  // NaN: the first stop
      {"gray", kNaN, {20, 20, 20}},      {"spectral", -3, {50, 136, 189}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.ramp << " at " << c.t);
    EXPECT_EQ(rgb(elevationRampByName(QString::fromLatin1(c.ramp)).sample(c.t)), c.colour);
  }
}

// Statistics whose i-th percentile is i (heights 0 to 100).
ElevationStats linearStats() {
  ElevationStats s;
  for (int i = 0; i <= 100; ++i) s.percentiles[size_t(i)] = i;
  s.min = 0;
  s.max = 100;
  return s;
}

TEST(ColorizeElevation, StretchesBetweenThe2ndAnd98thPercentile) {
  const ElevationRamp& gray = elevationRampByName(QStringLiteral("gray"));
  const Float64Array heights{50, 1, 99, 2, 98, -5, 500, 26};
  const QByteArray rgba = colorizeElevation(heights, std::nullopt, gray, linearStats());
  ASSERT_EQ(rgba.size(), heights.size() * 4);
  const double expectedT[] = {0.5, 0, 1, 0, 1, 0, 1, 0.25};
  for (qsizetype i = 0; i < heights.size(); ++i) {
    SCOPED_TRACE(testing::Message() << "height " << heights[i]);
    const QColor want = gray.sample(expectedT[i]);
    EXPECT_EQ(uchar(rgba[i * 4]), want.red());
    EXPECT_EQ(uchar(rgba[i * 4 + 1]), want.green());
    EXPECT_EQ(uchar(rgba[i * 4 + 2]), want.blue());
    EXPECT_EQ(uchar(rgba[i * 4 + 3]), 255);
  }
}

TEST(ColorizeElevation, InvalidHeightsAreTransparent) {
  const Float64Array heights{kNaN, std::numeric_limits<double>::infinity(), -9999.0001, -9999, 40};
  const QByteArray rgba = colorizeElevation(
      heights, -9999.0, elevationRampByName(QStringLiteral("terrain")), linearStats());
  for (int i = 0; i < 4; ++i)
    for (int c = 0; c < 4; ++c) EXPECT_EQ(rgba[i * 4 + c], 0) << "pixel " << i;
  EXPECT_EQ(uchar(rgba[4 * 4 + 3]), 255);
}

TEST(Hillshade, FlatGridShadesInsideAndBlendDarkens) {
  const Float64Array flat(25, 100.0);
  const std::vector<double> shade = hillshadeFromElevation(flat, 5, 5, std::nullopt, 30, 30);
  ASSERT_EQ(shade.size(), 25u);
  // Every cell, the copied border included, sees the light at 45°.
  for (double s : shade) EXPECT_NEAR(s, std::sin(M_PI / 4), 1e-12);

  QByteArray rgba;
  for (int i = 0; i < 25; ++i) rgba += QByteArray::fromRawData("\xC8\x64\x0A\xFF", 4);
  rgba.detach();
  QByteArray transparent(4, '\0');
  transparent[0] = char(200);
  rgba += transparent;  // a pixel past the shades and one without alpha stay as they are
  blendHillshade(rgba, shade);
  const double factor = 0.15 + 0.85 * (0.15 + 0.85 * std::sin(M_PI / 4));
  EXPECT_NEAR(factor, 0.7884, 1e-4);
  EXPECT_EQ(uchar(rgba[0]), int(std::round(200 * factor)));
  EXPECT_EQ(uchar(rgba[1]), int(std::round(100 * factor)));
  EXPECT_EQ(uchar(rgba[2]), int(std::round(10 * factor)));
  EXPECT_EQ(uchar(rgba[3]), 255);
  EXPECT_EQ(uchar(rgba[25 * 4]), 200);
}

TEST(Hillshade, SlopesFacingTheLightAreBrighter) {
  // Rows run southwards: a plane rising to the south-east faces the north-west light, one
  // rising to the north-west turns away from it.
  Float64Array facing(25), away(25);
  for (int y = 0; y < 5; ++y) {
    for (int x = 0; x < 5; ++x) {
      facing[y * 5 + x] = (x + y) * 10.0;
      away[y * 5 + x] = -(x + y) * 10.0;
    }
  }
  const double flat = std::sin(M_PI / 4);
  const double lit = hillshadeFromElevation(facing, 5, 5, std::nullopt, 10, 10)[12];
  const double dark = hillshadeFromElevation(away, 5, 5, std::nullopt, 10, 10)[12];
  EXPECT_GT(lit, flat);
  EXPECT_LT(dark, flat);
  // Larger cells flatten the same heights towards the flat shade.
  const double coarse = hillshadeFromElevation(away, 5, 5, std::nullopt, 80, 80)[12];
  EXPECT_GT(coarse, dark);
  EXPECT_LT(coarse, flat);
}

TEST(Hillshade, NodataAndSmallGridsKeepFullLight) {
  Float64Array grid(25, 100.0);
  grid[12] = -9999.0001;  // matches −9999 within its tolerance
  const std::vector<double> shade = hillshadeFromElevation(grid, 5, 5, -9999.0, 30, 30);
  // Every interior cell has the nodata cell in its neighbourhood; the border copies them.
  for (double s : shade) EXPECT_EQ(s, 1.0);

  for (const auto& [w, h, dx, dy] : {std::tuple{2, 5, 30.0, 30.0}, std::tuple{5, 2, 30.0, 30.0},
                                     std::tuple{5, 5, 0.0, 30.0}, std::tuple{5, 5, 30.0, -1.0}}) {
    const std::vector<double> s =
        hillshadeFromElevation(Float64Array(qsizetype(w) * h, 5.0), w, h, std::nullopt, dx, dy);
    EXPECT_EQ(s, std::vector<double>(size_t(w) * h, 1.0))
        << w << "x" << h << " " << dx << "," << dy;
  }

  // Coloured and shaded, the nodata pixel is transparent and its neighbours keep their colour.
  QByteArray rgba =
      colorizeElevation(grid, -9999.0, elevationRampByName(QStringLiteral("gray")), linearStats());
  const QByteArray unshaded = rgba;
  blendHillshade(rgba, shade);
  EXPECT_EQ(rgba, unshaded);
  EXPECT_EQ(rgba[12 * 4 + 3], 0);
}

}  // namespace
}  // namespace terrakit
