// Only local files reach GDAL: virtual file systems, URLs, connection strings, network formats
// and VRTs that name anything but local files are refused by every raster call.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include "core/mivo/mivo_native.h"
#include "raster_fixtures.h"
#include "support/test_env.h"

namespace terrakit {
namespace {

using test::makeRaster;
using test::RasterSpec;

MivoNative& engine() { return MivoNative::instance(); }

QString writeText(const QString& path, const QString& text) {
  QFile f(path);
  EXPECT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(text.toUtf8());
  return path;
}

QString vrtOf(const QString& source, bool relative) {
  return QStringLiteral(
             "<VRTDataset rasterXSize=\"4\" rasterYSize=\"3\">\n"
             "  <VRTRasterBand dataType=\"Byte\" band=\"1\">\n"
             "    <SimpleSource>\n"
             "      <SourceFilename relativeToVRT=\"%1\">%2</SourceFilename>\n"
             "      <SourceBand>1</SourceBand>\n"
             "    </SimpleSource>\n"
             "  </VRTRasterBand>\n"
             "</VRTDataset>\n")
      .arg(relative ? 1 : 0)
      .arg(source.toHtmlEscaped());
}

bool opens(const QString& path) {
  try {
    engine().rasterClose(engine().rasterOpen(path));
    return true;
  } catch (const MivoError&) {
    return false;
  }
}

bool readsInfo(const QString& path) {
  try {
    engine().rasterInfo(path);
    return true;
  } catch (const MivoError&) {
    return false;
  }
}

TEST(RasterPaths, OnlyLocalFilesReachGdal) {
  test::TempDir dir;
  RasterSpec s;
  s.value = [](int, int x, int y) { return x + 10 * y; };
  const QString tif = dir.file(QStringLiteral("源.tif"));
  ASSERT_TRUE(makeRaster(tif, s));
  QDir(dir.path()).mkdir(QStringLiteral("sub"));

  const QString localVrt = writeText(dir.file("local.vrt"), vrtOf(QStringLiteral("源.tif"), true));
  const QString absoluteVrt = writeText(dir.file("sub/absolute.vrt"), vrtOf(tif, false));
  const QString nestedOk =
      writeText(dir.file("nested.vrt"), vrtOf(QStringLiteral("local.vrt"), true));
  const QString remoteVrt = writeText(
      dir.file("remote.vrt"), vrtOf(QStringLiteral("/vsicurl/http://127.0.0.1:9/x.tif"), false));
  const QString urlVrt =
      writeText(dir.file("url.vrt"), vrtOf(QStringLiteral("http://127.0.0.1:9/x.tif"), false));
  const QString nestedRemote =
      writeText(dir.file("nested_remote.vrt"), vrtOf(QStringLiteral("remote.vrt"), true));
  const QString missingSource =
      writeText(dir.file("missing.vrt"), vrtOf(QStringLiteral("gone.tif"), true));
  const QString selfVrt = writeText(dir.file("self.vrt"), vrtOf(QStringLiteral("self.vrt"), true));
  // A VRT is known by its content, whatever its name.
  const QString disguised = writeText(
      dir.file("disguised.tif"), vrtOf(QStringLiteral("/vsicurl/http://127.0.0.1:9/x.tif"), false));
  // A local file of a network format still talks to a server.
  const QString wms = writeText(
      dir.file("service.xml"),
      QStringLiteral("<GDAL_WMS><Service name=\"TMS\"><ServerUrl>http://127.0.0.1:9/${z}/${x}/${y}"
                     "</ServerUrl></Service><DataWindow><UpperLeftX>-180</UpperLeftX>"
                     "<UpperLeftY>90</UpperLeftY><LowerRightX>180</LowerRightX>"
                     "<LowerRightY>-90</LowerRightY><TileLevel>1</TileLevel>"
                     "<TileCountX>1</TileCountX><TileCountY>1</TileCountY></DataWindow>"
                     "<BlockSizeX>256</BlockSizeX><BlockSizeY>256</BlockSizeY></GDAL_WMS>"));

  const struct {
    QString path;
    bool allowed;
  } cases[] = {
      {tif, true},
      {localVrt, true},
      {absoluteVrt, true},
      {nestedOk, true},
      {remoteVrt, false},
      {urlVrt, false},
      {nestedRemote, false},
      {missingSource, false},
      {selfVrt, false},
      {disguised, false},
      {wms, false},
      {QStringLiteral("/vsimem/x.tif"), false},
      {QStringLiteral("/vsicurl/http://127.0.0.1:9/x.tif"), false},
      {QStringLiteral("http://127.0.0.1:9/x.tif"), false},
      {QStringLiteral("PG:dbname=x"), false},
      {QStringLiteral("<VRTDataset rasterXSize=\"1\" rasterYSize=\"1\"></VRTDataset>"), false},
      {QString(), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path.toStdString());
    EXPECT_EQ(readsInfo(c.path), c.allowed);
    EXPECT_EQ(opens(c.path), c.allowed);
    if (!c.allowed) {
      EXPECT_NE(engine().rasterBuildOverviews(c.path), 0);
      EXPECT_NE(engine().demHillshade(c.path, dir.file("h.tif")), 0);
      EXPECT_NE(engine().demContour(c.path, dir.file("c.gpkg"), 0, 10), 0);
    }
  }
  // The VRT reads its local source's pixels.
  RasterHandle r = engine().rasterOpen(localVrt);
  EXPECT_EQ(engine().readBandF64(r, 1, 1, 2, 2, 2, 2), (Float64Array{11, 12, 21, 22}));
  engine().rasterClose(r);

  // Products are written to local paths only.
  for (const QString& out : {QStringLiteral("/vsimem/h.tif"), QStringLiteral("PG:dbname=x")}) {
    EXPECT_EQ(engine().demHillshade(tif, out), 1);
    EXPECT_EQ(engine().demProcess(tif, out, QStringLiteral("slope")), 1);
    EXPECT_EQ(engine().demContour(tif, out, 0, 10), 1);
  }
}

}  // namespace
}  // namespace terrakit
