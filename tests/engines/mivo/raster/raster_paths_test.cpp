// Only local files reach GDAL: virtual file systems, URLs, connection strings, network formats
// and VRTs that name anything but local files are refused by every raster call.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QtConcurrent/QtConcurrentRun>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/mivo/mivo_native.h"
#include "raster_fixtures.h"
#include "support/loopback_listener.h"
#include "support/test_env.h"
#include "support/wait.h"

namespace terrakit {
namespace {

using test::makeRaster;
using test::RasterSpec;

// Runs tables of paths, each with an expected verdict, through the engine's raster calls to show
// which inputs it opens and which it refuses. The helpers write small VRT and MRF headers whose
// inner names point to local, remote, missing or special files, and turn a thrown MivoError into
// false so that one table holds both outcomes. The DEM and overview calls report through a status
// instead, where 0 is success. One test also counts connections on a loopback listener, and
// another runs its cases on a worker thread so that a blocked open can be reported.
MivoNative& engine() { return MivoNative::instance(); }

// Returns the path so that a file can be written inside a case table. The QFile closes on return,
// so the text is complete on disk before the engine reads it. The folder must already exist, as
// opening a file does not create it.
QString writeText(const QString& path, const QString& text) {
  QFile f(path);
  EXPECT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(text.toUtf8());
  return path;
}

// Builds a 4 × 3 one-band VRT; with relative set, the source is resolved against the VRT's own
// folder. The name is escaped because a character such as & would break the XML, and it is filled
// in last so that a percent sign in it is not taken for a marker. The source need not exist.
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

// Closes the handle at once, so a successful open leaves nothing behind. Only MivoError counts as
// a refusal; another exception type escapes and fails the test.
bool opens(const QString& path) {
  try {
    engine().rasterClose(engine().rasterOpen(path));
    return true;
  } catch (const MivoError&) {
    return false;
  }
}

// The metadata call takes a path rather than a handle, so its verdict is checked separately from
// that of opening.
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
  // The column lands in the units and the row in the tens, so a value tells where it came from:
  // column 2 of row 1 is 12.
  s.value = [](int, int x, int y) { return x + 10 * y; };
  const QString tif = dir.file(QStringLiteral("源.tif"));
  ASSERT_TRUE(makeRaster(tif, s));
  QDir(dir.path()).mkdir(QStringLiteral("sub"));

  const QString localVrt = writeText(dir.file("local.vrt"), vrtOf(QStringLiteral("源.tif"), true));
  // This VRT sits in a subfolder and names its source by absolute path: a VRT source may lie
  // outside the VRT's folder as long as it is a local file.
  const QString absoluteVrt = writeText(dir.file("sub/absolute.vrt"), vrtOf(tif, false));
  const QString nestedOk =
      writeText(dir.file("nested.vrt"), vrtOf(QStringLiteral("local.vrt"), true));
  const QString remoteVrt = writeText(
      dir.file("remote.vrt"), vrtOf(QStringLiteral("/vsicurl/http://127.0.0.1:9/x.tif"), false));
  const QString urlVrt =
      writeText(dir.file("url.vrt"), vrtOf(QStringLiteral("http://127.0.0.1:9/x.tif"), false));
  // The outer VRT names only a local file and the remote address appears one level down, so
  // judging the first header alone would let it through.
  const QString nestedRemote =
      writeText(dir.file("nested_remote.vrt"), vrtOf(QStringLiteral("remote.vrt"), true));
  // A source that does not exist refuses the VRT at opening, before a pixel is asked for.
  const QString missingSource =
      writeText(dir.file("missing.vrt"), vrtOf(QStringLiteral("gone.tif"), true));
  // A VRT that is its own source must end in a refusal, not in endless following of sources.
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
    // The output paths are local and writable, so a nonzero status comes from the input. No
    // particular code is expected here.
    if (!c.allowed) {
      EXPECT_NE(engine().rasterBuildOverviews(c.path), 0);
      EXPECT_NE(engine().demHillshade(c.path, dir.file("h.tif")), 0);
      EXPECT_NE(engine().demContour(c.path, dir.file("c.gpkg"), 0, 10), 0);
    }
  }
  // The VRT reads its local source's pixels.
  RasterHandle r = engine().rasterOpen(localVrt);
  // A 2 × 2 window from column 1, row 1, read without scaling: row 1 gives 11 and 12, row 2 gives
  // 21 and 22.
  EXPECT_EQ(engine().readBandF64(r, 1, 1, 2, 2, 2, 2), (Float64Array{11, 12, 21, 22}));
  engine().rasterClose(r);

  // Products are written to local paths only.
  for (const QString& out : {QStringLiteral("/vsimem/h.tif"), QStringLiteral("PG:dbname=x")}) {
    // The input is the allowed GeoTIFF, so status 1 can only come from the output path.
    EXPECT_EQ(engine().demHillshade(tif, out), 1);
    EXPECT_EQ(engine().demProcess(tif, out, QStringLiteral("slope")), 1);
    EXPECT_EQ(engine().demContour(tif, out, 0, 10), 1);
  }
}

// If the file cannot be opened, the failure is recorded and an empty string comes back, because an
// ASSERT cannot be used in a function that returns a value.
QString readText(const QString& path) {
  QFile f(path);
  EXPECT_TRUE(f.open(QIODevice::ReadOnly));
  return QString::fromUtf8(f.readAll());
}

// An MRF header like `header` with `element` placed first in its <Raster> node.
QString mrfWith(const QString& header, const QString& element) {
  QString text = header;
  const qsizetype at = text.indexOf(QStringLiteral("<Raster>"));
  EXPECT_GE(at, 0);
  // The tag <Raster> is 8 characters long, so the element goes in directly behind it. Were the tag
  // not found, at would be -1 and the text would land at position 7; the check above reports that.
  return text.insert(at + 8, element);
}

// Formats whose header names further files (MRF data and index files, VRT sources, overview
// sidecars, KML overlays) reach only local files beside them: a URL, another file of the
// machine, or a caching source is refused before GDAL opens anything.
TEST(RasterPaths, NamingFormatsReachOnlyLocalFilesBesideThem) {
  test::TempDir dir, elsewhere;
  // The URLs below point at a port that really listens, so a request that gets out is counted
  // instead of failing unnoticed.
  test::LoopbackListener server;
  const QString url = QStringLiteral("http://127.0.0.1:%1").arg(server.port());
  RasterSpec s;
  s.width = 8;
  s.height = 8;
  s.value = [](int, int x, int y) { return x + 10 * y; };
  // Writing this one raster also produces good.ppg and good.idx. Its header is the template for
  // the variants below, which differ from it in the files they name.
  const QString good = dir.file(QStringLiteral("good.mrf"));
  ASSERT_TRUE(makeRaster(good, s, "MRF"));
  const QString header = readText(good);
  // The cached-source case replaces this tag. Without it the replacement would do nothing and the
  // case would no longer test a caching source.
  ASSERT_TRUE(header.contains(QStringLiteral("<MRF_META>")));
  // The same tiles copied to another folder: readable, but not beside the headers below.
  const QString data = dir.file(QStringLiteral("good.ppg"));
  ASSERT_TRUE(QFile::exists(data));
  const QString copied = elsewhere.file(QStringLiteral("other.ppg"));
  ASSERT_TRUE(QFile::copy(data, copied));
  ASSERT_TRUE(QFile::copy(dir.file(QStringLiteral("good.idx")),
                          elsewhere.file(QStringLiteral("other.idx"))));
  // Needed for sub/up.mrf, whose ../good.ppg is local and readable but lies in the parent folder,
  // not beside the header, and so must be refused.
  QDir(dir.path()).mkdir(QStringLiteral("sub"));

  const auto mrf = [&](const QString& name, const QString& element) {
    return writeText(dir.file(name), mrfWith(header, element));
  };
  const QString tif = dir.file(QStringLiteral("plain.tif"));
  ASSERT_TRUE(makeRaster(tif, s));
  const QString tifWithOverview = dir.file(QStringLiteral("with_ovr.tif"));
  ASSERT_TRUE(makeRaster(tifWithOverview, s));
  // GDAL looks for external overviews under the full file name plus .ovr. The GeoTIFF itself is
  // ordinary, so the refusal has to come from looking at the sidecar.
  writeText(tifWithOverview + QStringLiteral(".ovr"),
            vrtOf(QStringLiteral("/vsicurl/") + url + QStringLiteral("/x.tif"), false));
  // An overview that reads another file of the machine as raw pixels.
  const QString secret =
      writeText(elsewhere.file(QStringLiteral("secret.txt")), QStringLiteral("not for the map"));
  const QString tifWithRawOverview = dir.file(QStringLiteral("raw_ovr.tif"));
  ASSERT_TRUE(makeRaster(tifWithRawOverview, s));
  // A raw band maps file bytes straight to pixels: with a pixel offset of 1 and a line offset of
  // 4, column 2 of row 1 would be byte 6 of the text file.
  writeText(tifWithRawOverview + QStringLiteral(".ovr"),
            QStringLiteral("<VRTDataset rasterXSize=\"4\" rasterYSize=\"4\">"
                           "<VRTRasterBand dataType=\"Byte\" band=\"1\" "
                           "subClass=\"VRTRawRasterBand\"><SourceFilename>%1</SourceFilename>"
                           "<ImageOffset>0</ImageOffset><PixelOffset>1</PixelOffset>"
                           "<LineOffset>4</LineOffset></VRTRasterBand></VRTDataset>")
                .arg(secret));

  const struct {
    QString path;
    bool allowed;
  } cases[] = {
      {good, true},
      {mrf(QStringLiteral("absolute_beside.mrf"),
           QStringLiteral("<DataFile>%1</DataFile><IndexFile>%2</IndexFile>")
               .arg(data, dir.file(QStringLiteral("good.idx")))),
       true},
      {mrf(QStringLiteral("dot_beside.mrf"),
           QStringLiteral("<DataFile>./good.ppg</DataFile><IndexFile>./good.idx</IndexFile>")),
       true},
      {mrf(QStringLiteral("remote.mrf"),
           QStringLiteral("<DataFile>/vsicurl/%1/x.ppg</DataFile>").arg(url)),
       false},
      {mrf(QStringLiteral("url.mrf"), QStringLiteral("<DataFile>%1/x.ppg</DataFile>").arg(url)),
       false},
      {mrf(QStringLiteral("remote_index.mrf"),
           QStringLiteral("<IndexFile>/vsicurl/%1/x.idx</IndexFile>").arg(url)),
       false},
      {mrf(QStringLiteral("other_file.mrf"), QStringLiteral("<DataFile>%1</DataFile>").arg(copied)),
       false},
      {mrf(QStringLiteral("other_index.mrf"),
           QStringLiteral("<IndexFile>%1</IndexFile>").arg(elsewhere.file("other.idx"))),
       false},
      {mrf(QStringLiteral("sub/up.mrf"), QStringLiteral("<DataFile>../good.ppg</DataFile>")),
       false},
      {mrf(QStringLiteral("device.mrf"), QStringLiteral("<DataFile>/dev/zero</DataFile>")), false},
      {writeText(dir.file(QStringLiteral("cached.mrf")),
                 QString(header).replace(
                     QStringLiteral("<MRF_META>"),
                     QStringLiteral("<MRF_META><CachedSource><Source>%1</Source></CachedSource>")
                         .arg(tif))),
       false},
      // Known by content, whatever the name; and followed from a VRT.
      {writeText(dir.file(QStringLiteral("disguised.tif")),
                 mrfWith(header, QStringLiteral("<DataFile>/vsicurl/%1/x</DataFile>").arg(url))),
       false},
      {writeText(dir.file(QStringLiteral("via.vrt")), vrtOf(QStringLiteral("remote.mrf"), true)),
       false},
      {writeText(dir.file(QStringLiteral("via_good.vrt")), vrtOf(QStringLiteral("good.mrf"), true)),
       true},
      // GDAL opens overview sidecars with any driver.
      {tif, true},
      {tifWithOverview, false},
      {tifWithRawOverview, false},
      // A KML super-overlay fetches the images it names.
      {writeText(dir.file(QStringLiteral("overlay.kml")),
                 QStringLiteral("<kml><Document><GroundOverlay><Icon><href>%1/x.png</href></Icon>"
                                "<LatLonBox><north>41</north><south>40</south><east>117</east>"
                                "<west>116</west></LatLonBox></GroundOverlay></Document></kml>")
                     .arg(url)),
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path.toStdString());
    EXPECT_EQ(readsInfo(c.path), c.allowed);
    EXPECT_EQ(opens(c.path), c.allowed);
    if (!c.allowed) {
      EXPECT_NE(engine().demHillshade(c.path, dir.file(QStringLiteral("h.tif"))), 0);
      EXPECT_NE(
          engine().demProcess(c.path, dir.file(QStringLiteral("s.tif")), QStringLiteral("slope")),
          0);
      EXPECT_NE(engine().rasterBuildOverviews(c.path), 0);
    }
  }
  // An allowed MRF reads its own tiles.
  RasterHandle r = engine().rasterOpen(good);
  // A window of two columns and one row from column 1, row 2 gives 21 and 22.
  EXPECT_EQ(engine().readBandF64(r, 1, 2, 2, 1, 2, 1), (Float64Array{21, 22}));
  engine().rasterClose(r);
  // Checked after the whole table and the read above, so a single connection from one of them
  // fails the test.
  EXPECT_EQ(server.connections(), 0);
  // Nothing was cached or written beside the headers.
  EXPECT_FALSE(QFile::exists(dir.file(QStringLiteral("cached.idx"))));
}

// Raster files at every level (the file itself, a VRT's sources, overview sidecars) must be
// regular files: a FIFO would block the opener for ever, a device never end.
TEST(RasterPaths, OnlyRegularFilesAreOpenedAtEveryLevel) {
  test::TempDir dir;
  RasterSpec s;
  const QString tif = dir.file(QStringLiteral("plain.tif"));
  ASSERT_TRUE(makeRaster(tif, s));
  // Opening a FIFO for reading waits until somebody opens it for writing, and nothing does so
  // unless the guard below runs out.
  const QString fifo = dir.file(QStringLiteral("pipe.tif"));
  ASSERT_EQ(::mkfifo(fifo.toUtf8().constData(), 0600), 0);
  // The link's own name looks like an ordinary raster, so the check has to judge what it points
  // to.
  const QString fifoLink = dir.file(QStringLiteral("pipe_link.tif"));
  ASSERT_TRUE(QFile::link(fifo, fifoLink));
  // A directory with a raster's extension: it exists and is local, but it is not a regular file.
  QDir(dir.path()).mkdir(QStringLiteral("folder.tif"));
  // An overview sidecar that is a link to the FIFO.
  const QString tifWithPipeOverview = dir.file(QStringLiteral("pipe_ovr.tif"));
  ASSERT_TRUE(makeRaster(tifWithPipeOverview, s));
  ASSERT_TRUE(QFile::link(fifo, tifWithPipeOverview + QStringLiteral(".ovr")));
  const QString tifWithFifoOverview = dir.file(QStringLiteral("fifo_ovr.tif"));
  ASSERT_TRUE(makeRaster(tifWithFifoOverview, s));
  ASSERT_EQ(::mkfifo((tifWithFifoOverview + QStringLiteral(".ovr")).toUtf8().constData(), 0600), 0);

  const struct {
    QString path;
    bool allowed;
  } cases[] = {
      {writeText(dir.file("plain.vrt"), vrtOf(QStringLiteral("plain.tif"), true)), true},
      {fifo, false},
      {writeText(dir.file("fifo.vrt"), vrtOf(QStringLiteral("pipe.tif"), true)), false},
      {writeText(dir.file("fifo_link.vrt"), vrtOf(QStringLiteral("pipe_link.tif"), true)), false},
      {writeText(dir.file("nested.vrt"), vrtOf(QStringLiteral("fifo.vrt"), true)), false},
      {writeText(dir.file("device.vrt"), vrtOf(QStringLiteral("/dev/zero"), false)), false},
      {writeText(dir.file("folder.vrt"), vrtOf(QStringLiteral("folder.tif"), true)), false},
      {tifWithPipeOverview, false},
      {tifWithFifoOverview, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path.toStdString());
    // Run on a worker so that a blocked open fails the case instead of hanging the test: past
    // the guard the FIFO gets a writer, which ends the open.
    const QString out = dir.file(QStringLiteral("h.tif"));
    // The reference to c stays valid because the loop below does not leave this case until the
    // worker has finished. The three results are metadata, opening and hillshade, in that order.
    QFuture<std::array<bool, 3>> result = QtConcurrent::run([&c, out] {
      return std::array<bool, 3>{readsInfo(c.path), opens(c.path),
                                 engine().demHillshade(c.path, out) == 0};
    });
    const QDeadlineTimer guard(test::kHangGuardMs);
    bool blocked = false;
    while (!result.isFinished()) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
      // Until the guard runs out this only polls, so a case that finishes in time never gets a
      // writer.
      if (!guard.hasExpired()) continue;
      blocked = true;
      // With O_NONBLOCK this open fails at once when nobody is reading, so this thread cannot hang
      // as well. When a reader is waiting it succeeds, and the close then gives that reader end of
      // file. It is repeated on each turn because the worker makes three calls that may each
      // block.
      const int fd = ::open(fifo.toUtf8().constData(), O_WRONLY | O_NONBLOCK);
      if (fd >= 0) ::close(fd);
      const QString ovr = tifWithFifoOverview + QStringLiteral(".ovr");
      // The second FIFO needs its own writer. The sidecar that is only a link leads to the first
      // one and is released above.
      const int fd2 = ::open(ovr.toUtf8().constData(), O_WRONLY | O_NONBLOCK);
      if (fd2 >= 0) ::close(fd2);
    }
    // A call released by the writer may still report a refusal, which would match the table, so
    // running past the guard is a failure of its own.
    EXPECT_FALSE(blocked);
    const std::array<bool, 3> r = result.result();
    EXPECT_EQ(r[0], c.allowed);
    EXPECT_EQ(r[1], c.allowed);
    // For the plain VRT this demands a hillshade that really succeeds, so refusing everything
    // would not pass.
    EXPECT_EQ(r[2], c.allowed);
  }
}

}  // namespace
}  // namespace terrakit
