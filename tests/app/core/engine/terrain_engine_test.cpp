// Contract tests of the terrain engine binding against the stand-in library (the real terrain
// engine is driven through the 3D view's tests).
#include <gtest/gtest.h>

#include <QDir>

#include "app/core/engine/fake_render_library.h"
#include "core/engine/terrain_engine.h"
#include "support/test_env.h"

namespace terrakit {
namespace {

using test::FakeRenderLibrary;

// Clears the log after creation, so the counts start at 0. The size of 8 by 4 is what the resize
// test compares against.
std::unique_ptr<TerrainEngine> terrainOn(const FakeRenderLibrary& fake, int w = 8, int h = 4) {
  auto e = TerrainEngine::create(fake.library, w, h);
  fake.reset();
  return e;
}

// A tile is passed on only if both sides are positive and there are enough heights. The three
// calls at the start break this in turn: a side of 0, a side of -1, and 3 values for 2 * 2 = 4
// cells.
TEST(TerrainEngine, FeedTileChecksSizesAndPassesNodata) {
  FakeRenderLibrary fake("full");
  auto e = terrainOn(fake);
  ASSERT_TRUE(e);
  const QList<float> four{1, 2, 3, 4};
  e->feedTile(0, 1, 2, four, 0, 2, 0, 0, 1, 1);
  e->feedTile(0, 1, 2, four, 2, -1, 0, 0, 1, 1);
  e->feedTile(0, 1, 2, QList<float>{1, 2, 3}, 2, 2, 0, 0, 1, 1);
  EXPECT_EQ(fake.count("mivor_terrain_feed_tile"), 0);

  e->feedTile(3, 1, 2, four, 2, 2, 100.5, -200.25, 10, 20);
  auto args = fake.last("mivor_terrain_feed_tile");
  EXPECT_EQ(args.value("key"), "3,1,2");
  EXPECT_EQ(args.value("heights"), "1,2,3,4");
  EXPECT_EQ(args.value("origin"), "100.5,-200.25");
  EXPECT_EQ(args.value("cell"), "10,20");
  // The flag tells whether a nodata value was given. With flag 0 the nodata of 0 is only a filler,
  // so heights of 0 stay valid.
  EXPECT_EQ(args.value("flag"), "0");
  EXPECT_EQ(args.value("nodata"), "0");

  e->feedTile(0, 0, 0, four, 2, 2, 0, 0, 1, 1, -9999.0);
  args = fake.last("mivor_terrain_feed_tile");
  EXPECT_EQ(args.value("flag"), "1");
  EXPECT_EQ(args.value("nodata"), "-9999");

  // Heights of another number type are converted value by value; extra values stay behind.
  const double doubles[] = {1.5, 2.5, 3.5, 4.5, 99};
  // The four values used are exact in 32-bit floats too, so the logged text can be compared after
  // the conversion.
  e->feedTile(0, 0, 0, std::span<const double>(doubles, 5), 2, 2, 0, 0, 1, 1);
  EXPECT_EQ(fake.last("mivor_terrain_feed_tile").value("heights"), "1.5,2.5,3.5,4.5");
}

// One pixel takes four bytes, so 3 bytes are refused, and so is a width of 0 even with enough
// bytes.
TEST(TerrainEngine, TexturesNeedFourBytesPerPixel) {
  FakeRenderLibrary fake("full");
  auto e = terrainOn(fake);
  e->feedTileRaster(0, 0, 0, QByteArray(3, '\1'), 1, 1);
  e->feedTileOverlay(0, 0, 0, QByteArray(3, '\1'), 1, 1);
  e->feedTileRaster(0, 0, 0, QByteArray(4, '\1'), 0, 1);
  EXPECT_TRUE(fake.calls().isEmpty());
  e->feedTileRaster(1, 2, 3, QByteArray(4, '\1'), 1, 1);
  EXPECT_EQ(fake.last("mivor_terrain_feed_tile_raster").value("sum"), "4");
  EXPECT_EQ(fake.last("mivor_terrain_feed_tile_raster").value("key"), "1,2,3");
  e->feedTileOverlay(1, 2, 3, QByteArray(8, '\2'), 1, 1);
  // Eight bytes of value 2 would add up to 16. The sum of 8 shows that only the 1 * 1 * 4 bytes of
  // the stated size are passed.
  EXPECT_EQ(fake.last("mivor_terrain_feed_tile_overlay").value("sum"), "8");
}

// A result code other than 0 means that the surface was not hit, and the caller gets no point
// instead of stale coordinates.
TEST(TerrainEngine, PickGivesTheSurfacePointOrNull) {
  FakeRenderLibrary fake("full");
  auto e = terrainOn(fake);
  const auto hit = e->pick(10.5, 20);
  ASSERT_TRUE(hit);
  EXPECT_DOUBLE_EQ(hit->x, 1000.5);
  EXPECT_DOUBLE_EQ(hit->y, -2000.25);
  EXPECT_DOUBLE_EQ(hit->elevation, 42.5);
  EXPECT_EQ(fake.last("mivor_terrain_pick").value("px"), "10.5");
  fake.set("pick", 1);
  EXPECT_FALSE(e->pick(1, 1));
}

// Walks one engine through its life: settings, frames, a failed render, and calls after disposal.
TEST(TerrainEngine, SettingsFramesAndLifetime) {
  FakeRenderLibrary fake("full");
  auto e = terrainOn(fake, 8, 4);
  e->resize(8, 4);
  EXPECT_EQ(fake.count("mivor_terrain_resize"), 0);
  e->resize(8, 5);
  EXPECT_EQ(fake.count("mivor_terrain_resize"), 1);
  e->setCamera(-M_PI / 2, 1.0, 5000, 1e6, -2e6, 30);
  EXPECT_EQ(fake.last("mivor_terrain_set_camera").value("x"), "1000000");
  EXPECT_EQ(fake.last("mivor_terrain_set_camera").value("distance"), "5000");
  e->setLight(1, 0.5);
  e->setRamp(3);
  e->setExaggeration(2);
  e->setElevationRange(-5, 250);
  EXPECT_EQ(fake.last("mivor_terrain_set_ramp").value("ramp"), "3");
  EXPECT_EQ(fake.last("mivor_terrain_set_elevation_range").value("max"), "250");
  EXPECT_EQ(fake.last("mivor_terrain_set_light").value("altitude"), "0.5");
  EXPECT_EQ(fake.last("mivor_terrain_set_exaggeration").value("factor"), "2");

  EXPECT_TRUE(e->render());
  // The height of 5 from the last resize counts: 8 * 5 * 4 = 160 bytes.
  EXPECT_EQ(e->renderView().size(), 8 * 5 * 4);
  // A failure code makes render() false and the view null, though a good frame was there just
  // before.
  fake.set("render", 1);
  EXPECT_FALSE(e->render());
  EXPECT_TRUE(e->renderView().isNull());
  EXPECT_EQ(e->sharedHandle(), 0u);
  EXPECT_FALSE(e->isSoftware());
  e->removeTile(1, 2, 3);
  e->clearTiles();
  EXPECT_EQ(fake.last("mivor_terrain_remove_tile").value("key"), "1,2,3");
  EXPECT_EQ(fake.count("mivor_terrain_clear_tiles"), 1);

  e->dispose();
  e->dispose();
  EXPECT_EQ(fake.count("mivor_terrain_destroy"), 1);
  // Cleared after disposal, so the empty log shows that a valid raster and a pick no longer reach
  // the library.
  fake.reset();
  e->feedTileRaster(0, 0, 0, QByteArray(4, '\1'), 1, 1);
  EXPECT_FALSE(e->pick(1, 1));
  EXPECT_TRUE(fake.calls().isEmpty());
}

// The render itself succeeds; only fetching the frame fails, because the buffer has length 0. A
// true from render() therefore does not promise a view.
TEST(TerrainEngine, AnEmptyBufferGivesNoFrame) {
  FakeRenderLibrary fake("empty_buffer");
  auto e = terrainOn(fake);
  EXPECT_TRUE(e->render());
  EXPECT_TRUE(e->renderView().isNull());
}

// Each cause ends in a null pointer and not in an exception: a library that creates nothing, no
// library at all, and a file that cannot be loaded.
TEST(TerrainEngine, CreateGivesNullInsteadOfRaising) {
  FakeRenderLibrary nullCreate("null_create");
  EXPECT_EQ(TerrainEngine::create(nullCreate.library, 8, 8), nullptr);
  EXPECT_EQ(TerrainEngine::create(nullptr, 8, 8), nullptr);

  // A library that cannot be opened, beside the executable.
  test::TempDir dir;
  // Plain text under the library's name: the file is found, but loading it has to fail.
  dir.write("libmivo_render.so", "not a shared object");
  RenderLibrary::setSearchDirForTesting(dir.path());
  EXPECT_EQ(TerrainEngine::create(8, 8), nullptr);
  // A library without the terrain functions.
  RenderLibrary::setSearchDirForTesting(QStringLiteral(MIVOR_FAKE_DIR "/no_symbols"));
  auto withTerrain = TerrainEngine::create(8, 8);
  EXPECT_NE(withTerrain, nullptr);
  // The search folder is shared by the process and has to be cleared, or later tests would load
  // from it.
  RenderLibrary::setSearchDirForTesting({});
}

}  // namespace
}  // namespace terrakit
