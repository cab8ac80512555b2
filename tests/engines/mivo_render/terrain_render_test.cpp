// The terrain engine through its C functions on the machine's GL (llvmpipe in CI): meshes of fed
// tiles, their colours, holes and textures, the orbit camera and picking.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "engines/mivo_render/render_test_util.h"
#include "mivo_render.h"

namespace mivor_test {
namespace {

#define REQUIRE_TERRAIN(e) ASSERT_TRUE(e) << "no EGL display or OpenGL ES 3 context on this machine"

constexpr double kPi = 3.14159265358979323846;
constexpr int kSide = 65;         // samples of the test tiles on a side
constexpr double kCell = 10.0;    // metres between samples
constexpr double kOrigin = 5000;  // south-west corner of the tiles, both axes
constexpr double kCentre = kOrigin + kCell * (kSide - 1) / 2;  // 5320
constexpr float kTip = 400;

class Terrain {
public:
  Terrain(int w, int h) : _w(w), _h(h), _e(mivor_terrain_create(uint32_t(w), uint32_t(h))) {}
  ~Terrain() {
    if (_e) mivor_terrain_destroy(_e);
  }
  Terrain(const Terrain&) = delete;
  Terrain& operator=(const Terrain&) = delete;
  void* get() const { return _e; }
  explicit operator bool() const { return _e != nullptr; }
  Frame render() const {
    if (mivor_terrain_render(_e) != 0) return {};
    const uint8_t* p = mivor_terrain_buffer_ptr(_e);
    const intptr_t n = mivor_terrain_buffer_len(_e);
    if (!p || n <= 0) return {};
    return Frame(p, n, _w, _h);
  }
  // Looking down (almost straight, north up) at the tile centre from `distance` metres above z.
  void lookDown(double distance, float z) const {
    mivor_terrain_set_camera(_e, float(-kPi / 2), float(kPi / 2 - 0.05), float(distance), kCentre,
                             kCentre, z);
  }
  // Gray ramp over 0 ... kTip, sun overhead: brightness follows height alone on planar slopes.
  void grayOverhead() const {
    mivor_terrain_set_ramp(_e, 2);
    mivor_terrain_set_elevation_range(_e, 0, kTip);
    mivor_terrain_set_light(_e, 0, float(kPi / 2));
  }
  void feed(const std::vector<float>& heights, int32_t nodataFlag = 0, float nodata = 0) const {
    mivor_terrain_feed_tile(_e, 0, 0, 0, heights.data(), kSide, kSide, kOrigin, kOrigin,
                            float(kCell), float(kCell), nodataFlag, nodata);
  }

private:
  int _w, _h;
  void* _e;
};

// A cone whose tip (kTip metres) stands on the centre sample and whose foot is a circle touching
// the tile's edges; rows from the south edge.
std::vector<float> cone() {
  std::vector<float> h(size_t(kSide) * kSide);
  const double c = (kSide - 1) / 2.0;
  for (int j = 0; j < kSide; ++j)
    for (int i = 0; i < kSide; ++i) {
      const double r = std::hypot(i - c, j - c) / c;
      h[size_t(j) * kSide + size_t(i)] = float(std::max(0.0, 1.0 - r) * kTip);
    }
  return h;
}

int luminance(const Pixel& p) { return (p.r * 299 + p.g * 587 + p.b * 114) / 1000; }

TEST(MivorTerrain, ConeDrawsWithinItsFootprintShadedByHeightAndPicksItsTip) {
  Terrain t(128, 128);
  REQUIRE_TERRAIN(t);
  t.grayOverhead();
  t.lookDown(2000, kTip);
  t.feed(cone());
  const Frame f = t.render();
  ASSERT_TRUE(f.valid());

  // The tile (640 m) seen from 2,000-2,400 m spans about 40-50 of the 128 pixels around the
  // centre; nothing lies outside that square and the corners of the frame stay transparent.
  int opaque = 0;
  for (int r = 0; r < 128; ++r)
    for (int c = 0; c < 128; ++c) {
      if (f.at(c, r).a == 0) continue;
      ++opaque;
      EXPECT_TRUE(std::abs(c - 64) <= 32 && std::abs(r - 64) <= 32) << c << "," << r;
    }
  EXPECT_GT(opaque, 900);
  EXPECT_TRUE(f.transparent(0, 0));
  EXPECT_TRUE(f.transparent(127, 127));

  // Brighter towards the tip, along each of the four directions from the centre.
  const Pixel tip = f.at(64, 64);
  EXPECT_EQ(tip.a, 255);
  for (const auto& [dc, dr] : {std::pair{1, 0}, {-1, 0}, {0, 1}, {0, -1}}) {
    const Pixel mid = f.at(64 + 8 * dc, 64 + 8 * dr);
    const Pixel low = f.at(64 + 16 * dc, 64 + 16 * dr);
    ASSERT_EQ(low.a, 255);
    EXPECT_GT(luminance(tip), luminance(mid) + 10);
    EXPECT_GT(luminance(mid), luminance(low) + 10);
  }

  double x = 0, y = 0;
  float z = 0;
  ASSERT_EQ(mivor_terrain_pick(t.get(), 64, 64, &x, &y, &z), 0);
  EXPECT_NEAR(x, kCentre, kCell);
  EXPECT_NEAR(y, kCentre, kCell);
  EXPECT_NEAR(z, kTip, kTip / 32 * 1.5);  // within about one cell of the slope
  // A pixel beside the tile hits nothing.
  EXPECT_EQ(mivor_terrain_pick(t.get(), 2, 2, &x, &y, &z), 1);
}

TEST(MivorTerrain, RowsRunFromTheSouthEdgeAndExaggerationLiftsPicks) {
  Terrain t(96, 96);
  REQUIRE_TERRAIN(t);
  t.grayOverhead();
  t.lookDown(1500, 0);
  // A plane rising northwards: row j (from the south) at j x 5 metres.
  std::vector<float> h(size_t(kSide) * kSide);
  for (int j = 0; j < kSide; ++j)
    for (int i = 0; i < kSide; ++i) h[size_t(j) * kSide + size_t(i)] = float(j * 5);
  t.feed(h);
  mivor_terrain_set_elevation_range(t.get(), 0, 320);
  const Frame f = t.render();
  ASSERT_TRUE(f.valid());
  // North is up: the top of the plane is the high end of the ramp.
  const Pixel north = f.at(48, 48 - 14), south = f.at(48, 48 + 14);
  ASSERT_EQ(north.a, 255);
  ASSERT_EQ(south.a, 255);
  EXPECT_GT(luminance(north), luminance(south) + 30);

  // Picks give the height without exaggeration, also when the surface is drawn twice as high.
  mivor_terrain_set_exaggeration(t.get(), 2);
  mivor_terrain_set_camera(t.get(), float(-kPi / 2), float(kPi / 2 - 0.05), 1500, kCentre, kCentre,
                           320);  // the centre's height (160) exaggerated
  double x = 0, y = 0;
  float z = 0;
  ASSERT_EQ(mivor_terrain_pick(t.get(), 48, 48, &x, &y, &z), 0);
  EXPECT_NEAR(y, kCentre, kCell);
  EXPECT_NEAR(z, 160, 5 * 1.5);
}

TEST(MivorTerrain, NodataAndNonFiniteCellsLeaveHoles) {
  struct Case {
    const char* name;
    float hole;
    int32_t flag;
    float nodata;
  };
  const Case cases[] = {
      {"nodata value", -9999.0f, 1, -9999.0f},
      {"float32 rounding of the nodata value", -9999.0001f, 1, -9999.0f},
      {"NaN without a nodata value", NAN, 0, 0},
      {"infinity", INFINITY, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Terrain t(96, 96);
    REQUIRE_TERRAIN(t);
    t.grayOverhead();
    t.lookDown(1500, 0);
    // Flat ground at 100 m with a square of missing samples around the centre.
    std::vector<float> h(size_t(kSide) * kSide, 100.0f);
    for (int j = 24; j <= 40; ++j)
      for (int i = 24; i <= 40; ++i) h[size_t(j) * kSide + size_t(i)] = c.hole;
    t.feed(h, c.flag, c.nodata);
    const Frame f = t.render();
    ASSERT_TRUE(f.valid());
    EXPECT_TRUE(f.transparent(48, 48));
    EXPECT_EQ(f.at(48 - 14, 48).a, 255);
    EXPECT_EQ(f.at(48, 48 + 14).a, 255);
    double x, y;
    float z;
    EXPECT_EQ(mivor_terrain_pick(t.get(), 48, 48, &x, &y, &z), 1);
  }
}

TEST(MivorTerrain, TexturesColourTheTileUntilClearedAndRemovalEmptiesTheFrame) {
  Terrain t(64, 64);
  REQUIRE_TERRAIN(t);
  mivor_terrain_set_light(t.get(), 0, float(kPi / 2));
  t.lookDown(1500, 0);
  // A base texture fed before the heights waits for them.
  const uint8_t red[4] = {255, 0, 0, 255};
  mivor_terrain_feed_tile_raster(t.get(), 0, 0, 0, red, 1, 1);
  t.feed(std::vector<float>(size_t(kSide) * kSide, 0.0f));
  Frame f = t.render();
  ASSERT_TRUE(f.valid());
  Pixel p = f.at(32, 32);
  EXPECT_GT(p.r, 200);
  EXPECT_LT(p.g, 30);

  // A half-transparent blue overlay (premultiplied) lies over the base.
  const uint8_t blue[4] = {0, 0, 128, 128};
  mivor_terrain_feed_tile_overlay(t.get(), 0, 0, 0, blue, 1, 1);
  p = t.render().at(32, 32);
  EXPECT_NEAR(p.r, 127, 8);
  EXPECT_NEAR(p.b, 128, 8);

  // A transparent base and overlay give the ramp back (gray at the bottom of the range: dark).
  const uint8_t clear[4] = {0, 0, 0, 0};
  mivor_terrain_feed_tile_raster(t.get(), 0, 0, 0, clear, 1, 1);
  mivor_terrain_feed_tile_overlay(t.get(), 0, 0, 0, clear, 1, 1);
  mivor_terrain_set_ramp(t.get(), 2);
  p = t.render().at(32, 32);
  EXPECT_EQ(p.r, p.g);
  EXPECT_LT(p.r, 40);

  mivor_terrain_remove_tile(t.get(), 0, 0, 0);
  f = t.render();
  ASSERT_TRUE(f.valid());
  EXPECT_TRUE(f.allTransparent());

  t.feed(std::vector<float>(size_t(kSide) * kSide, 0.0f));
  EXPECT_FALSE(t.render().allTransparent());
  mivor_terrain_clear_tiles(t.get());
  EXPECT_TRUE(t.render().allTransparent());
}

TEST(MivorTerrain, FinerTilesDrawOverTheCoarseTileTheyReplace) {
  Terrain t(64, 64);
  REQUIRE_TERRAIN(t);
  mivor_terrain_set_light(t.get(), 0, float(kPi / 2));
  t.lookDown(1500, 0);
  const std::vector<float> flat(size_t(kSide) * kSide, 0.0f);
  const uint8_t red[4] = {255, 0, 0, 255}, green[4] = {0, 255, 0, 255};
  // The same ground fed as a coarse tile (level 1) and a fine one (level 0), in either order.
  mivor_terrain_feed_tile(t.get(), 0, 0, 0, flat.data(), kSide, kSide, kOrigin, kOrigin,
                          float(kCell), float(kCell), 0, 0);
  mivor_terrain_feed_tile_raster(t.get(), 0, 0, 0, green, 1, 1);
  mivor_terrain_feed_tile(t.get(), 1, 0, 0, flat.data(), kSide, kSide, kOrigin, kOrigin,
                          float(kCell), float(kCell), 0, 0);
  mivor_terrain_feed_tile_raster(t.get(), 1, 0, 0, red, 1, 1);
  const Frame f = t.render();
  ASSERT_TRUE(f.valid());
  for (const auto& [c, r] : {std::pair{32, 32}, {26, 30}, {38, 36}}) {
    EXPECT_GT(f.at(c, r).g, 200) << c << "," << r;
    EXPECT_LT(f.at(c, r).r, 30) << c << "," << r;
  }
}

TEST(MivorTerrain, SizesResizeAndBadArguments) {
  EXPECT_EQ(mivor_terrain_create(0, 10), nullptr);
  EXPECT_EQ(mivor_terrain_create(10, 0), nullptr);
  Terrain t(40, 30);
  REQUIRE_TERRAIN(t);
  EXPECT_EQ(t.render().width(), 40);
  EXPECT_EQ(mivor_terrain_buffer_len(t.get()), 40 * 30 * 4);
  mivor_terrain_resize(t.get(), 20, 10);
  EXPECT_EQ(mivor_terrain_render(t.get()), 0);
  EXPECT_EQ(mivor_terrain_buffer_len(t.get()), 20 * 10 * 4);
  EXPECT_EQ(mivor_terrain_shared_handle(t.get()), 0u);

  // Grids under 2 x 2 and null arrays are ignored; null engines are harmless.
  const float one[2] = {1, 2};
  mivor_terrain_feed_tile(t.get(), 0, 0, 0, one, 1, 2, 0, 0, 1, 1, 0, 0);
  mivor_terrain_feed_tile(t.get(), 0, 0, 0, nullptr, 2, 2, 0, 0, 1, 1, 0, 0);
  double x, y;
  float z;
  EXPECT_EQ(mivor_terrain_pick(t.get(), 10, 5, &x, &y, &z), 1);
  EXPECT_EQ(mivor_terrain_pick(t.get(), 10, 5, nullptr, &y, &z), -1);
  EXPECT_EQ(mivor_terrain_render(nullptr), -1);
  EXPECT_EQ(mivor_terrain_buffer_ptr(nullptr), nullptr);
  EXPECT_EQ(mivor_terrain_is_software(nullptr), 0);
  mivor_terrain_destroy(nullptr);
  mivor_terrain_feed_tile(nullptr, 0, 0, 0, one, 2, 1, 0, 0, 1, 1, 0, 0);
}

TEST(MivorTerrain, SoftwareIsReportedAsForTheMapEngine) {
  Terrain t(8, 8);
  REQUIRE_TERRAIN(t);
  void* map = mivor_engine_create(8, 8);
  ASSERT_TRUE(map);
  EXPECT_EQ(mivor_terrain_is_software(t.get()), mivor_engine_is_software(map));
  mivor_engine_destroy(map);
}

}  // namespace
}  // namespace mivor_test
