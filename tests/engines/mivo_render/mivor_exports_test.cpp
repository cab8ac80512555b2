// The library's C surface: exactly the 2D engine, terrain engine, MBTiles and text-release
// functions.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QProcess>
#include <QSet>

namespace {

// Runs nm on the shared library beside the test program and compares the dynamic symbols it
// defines with a fixed list of names. The sets must be equal, so a missing function fails the test
// just as an additional symbol does. Adding or removing an exported function therefore means
// changing both the list and the count checked after it.
TEST(MivorExports, ExactlyTheFortyNineFunctions) {
  const QSet<QString> expected{
      "mivor_capabilities",
      "mivor_engine_create",
      "mivor_engine_destroy",
      "mivor_engine_resize",
      "mivor_engine_set_view",
      "mivor_engine_set_pixel_ratio",
      "mivor_engine_render",
      "mivor_engine_buffer_ptr",
      "mivor_engine_buffer_len",
      "mivor_engine_is_software",
      "mivor_engine_feed_pending",
      "mivor_engine_clear",
      "mivor_engine_add_polygons",
      "mivor_engine_add_lines",
      "mivor_engine_add_styled_lines",
      "mivor_engine_add_points",
      "mivor_engine_clear_layer",
      "mivor_engine_remove_layer",
      "mivor_engine_set_layer_visible",
      "mivor_engine_set_layer_order",
      "mivor_engine_add_polygons_to_layer",
      "mivor_engine_add_lines_to_layer",
      "mivor_engine_add_styled_lines_to_layer",
      "mivor_engine_add_points_to_layer",
      "mivor_engine_set_point_symbol_atlas",
      "mivor_engine_add_symbol_points_to_layer",
      "mivor_terrain_create",
      "mivor_terrain_destroy",
      "mivor_terrain_resize",
      "mivor_terrain_set_camera",
      "mivor_terrain_set_light",
      "mivor_terrain_set_ramp",
      "mivor_terrain_set_exaggeration",
      "mivor_terrain_set_elevation_range",
      "mivor_terrain_feed_tile",
      "mivor_terrain_feed_tile_raster",
      "mivor_terrain_feed_tile_overlay",
      "mivor_terrain_remove_tile",
      "mivor_terrain_clear_tiles",
      "mivor_terrain_render",
      "mivor_terrain_buffer_ptr",
      "mivor_terrain_buffer_len",
      "mivor_terrain_shared_handle",
      "mivor_terrain_is_software",
      "mivor_terrain_pick",
      "mivor_mbtiles_read_tile",
      "mivor_mbtiles_free",
      "mivor_mbtiles_meta",
      "mivor_free_cstring",
  };
  // A set drops duplicates, so a name listed twice in place of another would make this 48.
  ASSERT_EQ(expected.size(), 49);

  QProcess nm;
  nm.start(QStringLiteral("nm"),
           {QStringLiteral("-D"), QStringLiteral("--defined-only"),
            QCoreApplication::applicationDirPath() + QStringLiteral("/libmivo_render.so")});
  // Also false when nm cannot be started, so the exit code is read after a completed run.
  ASSERT_TRUE(nm.waitForFinished(120000));
  ASSERT_EQ(nm.exitCode(), 0) << nm.readAllStandardError().toStdString();
  QSet<QString> defined;
  for (const QByteArray& line : nm.readAllStandardOutput().split('\n')) {
    // A defined symbol prints as address, type letter and name, so the name is parts[2]. The empty
    // piece after the last newline has a single part and is passed over.
    const QList<QByteArray> parts = line.simplified().split(' ');
    // Every defined dynamic symbol counts, whatever its kind: nothing but the C functions leaves.
    if (parts.size() == 3) defined.insert(QString::fromLatin1(parts[2]));
  }
  EXPECT_EQ(defined, expected);
}

}  // namespace
