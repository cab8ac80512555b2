// The pure parts of opening data sets: extension sets, names, palette, overlay title.
#include "features/open/data_set_opening.h"

#include "core/data_set_extensions.h"
#include "core/startup_files.h"

#include <gtest/gtest.h>

namespace terrakit {
namespace {

// Checks free functions with literal inputs, so no test needs a window, a data file or state left
// by another. Two tests look at the same extension lists from different sides: one by counts and
// boundary positions, the other by full content and order, down to which extensions the command
// line accepts. The remaining tests cover the path helpers, whose lower-cased result is what those
// lists are matched against, and the colour and title a load shows.
TEST(DataSetOpening, ExtensionSetsAndTheDialogFilter) {
  EXPECT_EQ(vectorOpenExtensions().size(), 17);
  EXPECT_EQ(rasterOpenExtensions().size(), 19);
  EXPECT_EQ(directVectorOpenExtensions().size(), 7);
  // Vectors come first, then rasters, then tiles: 17 + 19 + 1 = 37, so index 16 is the last
  // vector, 17 the first raster, 35 the last raster and 36 the tile entry.
  const QStringList all = supportedOpenFileExtensions();
  ASSERT_EQ(all.size(), 37);
  EXPECT_EQ(all.first(), "shp");
  EXPECT_EQ(all[16], "db");
  EXPECT_EQ(all[17], "tif");
  EXPECT_EQ(all[35], "adf");
  EXPECT_EQ(all.last(), "mbtiles");
  for (const QString& e : directVectorOpenExtensions())
    EXPECT_TRUE(vectorOpenExtensions().contains(e));
}

// Every extension list, pinned in content and order: the open dialog and loader dispatch views
// derived from the core list, and the command line accepting exactly what the dialog offers.
TEST(DataSetOpening, ExtensionListsKeepTheirContentAndOrder) {
  const QStringList vector = {"shp", "geojson", "json", "gpkg",   "kml", "kmz",
                              "gml", "dxf",     "gdb",  "fgb",    "csv", "gpx",
                              "tab", "mif",     "mid",  "sqlite", "db"};
  const QStringList raster = {"tif", "tiff", "img", "vrt", "jp2", "jpg",  "jpeg",
                              "png", "webp", "bmp", "hgt", "dem", "dted", "bil",
                              "bip", "bsq",  "hdr", "asc", "adf"};
  const QStringList tiles = {"mbtiles"};
  const QStringList direct = {"shp", "geojson", "json", "dxf", "fgb", "csv", "gpx"};
  QStringList core;
  for (const DataSetExtension& e : openableDataSetExtensions()) core << e.ext;

  struct Case {
    const char* name;
    QStringList actual;
    QStringList expected;
  } cases[] = {
      {"core list", core, vector + raster + tiles},
      {"core vector", dataSetExtensionsOf(DataSetKind::vector), vector},
      {"core raster", dataSetExtensionsOf(DataSetKind::raster), raster},
      {"core tiles", dataSetExtensionsOf(DataSetKind::tiles), tiles},
      {"vector dispatch", vectorOpenExtensions(), vector},
      {"raster dispatch", rasterOpenExtensions(), raster},
      {"single-layer vector", directVectorOpenExtensions(), direct},
      {"dialog filter", supportedOpenFileExtensions(), vector + raster + tiles},
  };
  // QStringList equality compares position by position, so a reordered list fails just like one
  // with a missing entry.
  for (const Case& c : cases) EXPECT_EQ(c.actual, c.expected) << c.name;

  // The command line takes every extension the dialog offers, and nothing else.
  for (const QString& e : supportedOpenFileExtensions()) {
    EXPECT_TRUE(isOpenableDataSetExtension(e)) << e.toStdString();
    EXPECT_TRUE(isStartupFileExtension(e)) << e.toStdString();
  }
  // The lookup is case-sensitive: "SHP" is refused although "shp" is listed, so a path has to go
  // through openPathExtension first.
  for (const char* e : {"", "txt", "SHP", "zip", "gif", "xml", "tile"}) {
    EXPECT_FALSE(isOpenableDataSetExtension(e)) << e;
    EXPECT_FALSE(isStartupFileExtension(e)) << e;
  }
}

// The extension is the text after the last ".", lower-cased, without regard to folder separators.
// "/data/v1.2/file" therefore yields "2/file", which is in no extension list and so ends up
// unsupported.
TEST(DataSetOpening, ExtensionOfAPath) {
  struct Case {
    const char* path;
    const char* ext;
  } cases[] = {
      {"/data/x.SHP", "shp"},          {"/data/a.b.GeoJSON", "geojson"},
      {"/data/noext", "/data/noext"},  // no "." at all: the whole text
      {"/data/v1.2/file", "2/file"},   // the last "." lies in a folder name
      {"C:\\gis\\roads.GPKG", "gpkg"},
  };
  for (const auto& c : cases) EXPECT_EQ(openPathExtension(c.path), QString(c.ext)) << c.path;
}

// Both separators end a folder name, and a trailing one is dropped so that a .gdb folder keeps its
// name. A lone "/" comes back as it is, not as an empty name.
TEST(DataSetOpening, FileNameOfAPath) {
  EXPECT_EQ(fileNameFromPath("/data/roads.gpkg"), "roads.gpkg");
  EXPECT_EQ(fileNameFromPath("C:\\gis\\a.shp"), "a.shp");
  EXPECT_EQ(fileNameFromPath("/data/parcels.gdb/"), "parcels.gdb");
  EXPECT_EQ(fileNameFromPath("plain"), "plain");
  EXPECT_EQ(fileNameFromPath("/"), "/");
}

TEST(DataSetOpening, PaletteRepeatsEveryEightLayersAtAlphaPointEight) {
  const QRgb expected[] = {0x2E7D32, 0x1565C0, 0x00838F, 0x6A1B9A,
                           0x00796B, 0x3949AB, 0x558B2F, 0x546E7A};
  // Seventeen steps make two full rounds and one more: 0, 8 and 16 must all give 0x2E7D32.
  for (int seq = 0; seq < 17; ++seq) {
    const QColor c = vectorLayerPaletteColor(seq);
    // rgb() reports an opaque alpha in the top byte, so the mask leaves just the colour to
    // compare.
    EXPECT_EQ(c.rgb() & 0xFFFFFF, expected[seq % 8]) << seq;
    // The tolerance is one step of an 8-bit alpha channel; 0.8 is 204 of 255.
    EXPECT_NEAR(c.alphaF(), 0.8, 1.0 / 255) << seq;
  }
}

TEST(DataSetOpening, LoadingTitle) {
  EXPECT_EQ((FileLoadingState{"a.shp", true}).title(), "正在加载 a.shp");
  // A name of spaces counts as no name and falls back to the general title.
  EXPECT_EQ((FileLoadingState{"  ", true}).title(), "正在加载文件");
  EXPECT_EQ((FileLoadingState{}).title(), "正在加载文件");
}

}  // namespace
}  // namespace terrakit
