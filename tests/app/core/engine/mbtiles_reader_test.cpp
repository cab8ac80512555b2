// The MBTiles reader bound to our render library, on files written by GDAL.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QImage>

#include "core/engine/mbtiles_reader.h"
#include "core/engine/render_library.h"
#include "support/mbtiles_fixtures.h"
#include "support/test_env.h"

namespace terrakit {
namespace {

std::unique_ptr<MbtilesReader> realReader() {
  return MbtilesReader::bind(RenderLibrary::openPath(
      RenderLibrary::resolveLibPath(QCoreApplication::applicationDirPath())));
}

TEST(MbtilesReaderTest, ReadsTilesAndMetadataOfAGdalFile) {
  test::TempDir dir;
  const QString path = dir.file(QStringLiteral("a.mbtiles"));
  // The fixture returns an error text, and an empty one means the file was written.
  ASSERT_EQ(test::writeGdalMbtiles(path, QColor(250, 10, 10)), QString());
  const auto reader = realReader();

  const std::optional<Json> meta = reader->meta(path);
  ASSERT_TRUE(meta);
  ASSERT_TRUE((*meta)["max_zoom"].is_number_integer());
  ASSERT_TRUE((*meta)["bounds"].is_array());
  EXPECT_EQ((*meta)["bounds"].size(), 4u);
  // Bounds are in west, south, east, north order, so the first entry is the western longitude in
  // degrees.
  EXPECT_NEAR((*meta)["bounds"][0].get<double>(), 115.9, 0.2);

  // Takes an address that the file really contains, so the test does not depend on which zoom
  // levels GDAL chose.
  const auto tile = test::firstMbtilesTile(path);
  ASSERT_TRUE(tile);
  const auto [z, x, y] = *tile;
  const std::optional<QByteArray> bytes = reader->readTile(path, z, x, y);
  ASSERT_TRUE(bytes);
  // Decoding the bytes shows that a whole image came back, not merely some data.
  const QImage image = QImage::fromData(*bytes);
  ASSERT_FALSE(image.isNull());

  // Absent tiles, addresses off the grid and unreadable files give none.
  EXPECT_FALSE(reader->readTile(path, 0, 0, 0));
  EXPECT_FALSE(reader->readTile(path, z, -1, y));
  EXPECT_FALSE(reader->readTile(dir.file(QStringLiteral("none.mbtiles")), z, x, y));
  EXPECT_FALSE(reader->meta(dir.file(QStringLiteral("none.mbtiles"))));
}

TEST(MbtilesReaderTest, TheProcessReaderIsMadeOnceFromTheLibraryBesideTheProgram) {
  // Set before instance() is called, because the reader is kept for the rest of the process once
  // made.
  RenderLibrary::setSearchDirForTesting({});
  MbtilesReader& reader = MbtilesReader::instance();
  EXPECT_EQ(&reader, &MbtilesReader::instance());
}

}  // namespace
}  // namespace terrakit
