// Whatever path reaches the engine, its path functions answer with their failure value or a
// correct result: no FIFO or device blocks them, and no VRT leads them to the network, to a
// connection string or to a file that would not pass on its own.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QFileInfo>

#include <functional>

#include "inputs_test_util.h"
#include "support/loopback_listener.h"

namespace terrakit::test {
namespace {

// The five path functions of the engine, each reduced to "did it give a result".
struct PathFunction {
  const char* name;
  std::function<bool(const char*)> run;
};

const std::vector<PathFunction>& pathFunctions() {
  static const std::vector<PathFunction> fns = {
      {"list_layers", [](const char* p) { return !take(mivo_list_layers(p)).empty(); }},
      {"load", [](const char* p) { return bool(load(p)); }},
      {"attrs_by_fid",
       [](const char* p) {
         const int64_t fid = 0;
         return !take(mivo_load_attrs_by_fid_ex(p, 0, &fid, 1)).empty();
       }},
      {"field_columns",
       [](const char* p) { return !take(mivo_load_field_columns_ex(p, 0, "[\"id\"]")).empty(); }},
      {"extract_boundary",
       [](const char* p) { return !take(mivo_extract_boundary_ex(p, 0)).empty(); }},
  };
  return fns;
}

void writeSquares(const std::string& path, const char* driver = "ESRI Shapefile") {
  writeLayer(path, driver, "EPSG:4326", wkbPolygon, {{"id", OFTInteger}},
             {{"POLYGON ((0 0, 1 0, 1 1, 0 1, 0 0))", {"1"}},
              {"POLYGON ((2 0, 3 0, 3 1, 2 1, 2 0))", {"2"}}});
}

QByteArray vrtNaming(const std::string& source, bool relative = false, const char* extra = "") {
  return QByteArray("<OGRVRTDataSource><OGRVRTLayer name=\"squares\"><SrcDataSource") +
         (relative ? " relativeToVRT=\"1\"" : "") + ">" + QByteArray::fromStdString(source) +
         "</SrcDataSource>" + extra + "</OGRVRTLayer></OGRVRTDataSource>";
}

TEST(HostilePaths, FifosDevicesAndFifoSidecarsAreRefusedWithoutBlocking) {
  QTemporaryDir dir;
  const std::string fifo = str(dir.filePath(QStringLiteral("pipe.geojson")));
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // A shapefile whose .dbf is a FIFO: the shapefile reader would block opening it.
  const std::string shp = str(dir.filePath(QStringLiteral("blocked.shp")));
  writeSquares(shp);
  const std::string dbf = str(dir.filePath(QStringLiteral("blocked.dbf")));
  ASSERT_EQ(std::remove(dbf.c_str()), 0);
  ASSERT_EQ(::mkfifo(dbf.c_str(), 0600), 0);
  for (const std::string& path : {fifo, shp, std::string("/dev/zero"), std::string("/dev/null")})
    for (const PathFunction& fn : pathFunctions())
      EXPECT_FALSE(fn.run(path.c_str())) << fn.name << " " << path;
}

TEST(HostilePaths, AFolderOfShapefilesStillLoads) {
  QTemporaryDir dir;
  writeSquares(str(dir.filePath(QStringLiteral("squares.shp"))));
  Record r = load(str(dir.path()));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->feature_count, 2u);
}

TEST(HostilePaths, VrtsAreFollowedOnlyToLocalFilesAndNothingReachesTheNetwork) {
  QTemporaryDir dir;
  LoopbackListener server;
  const std::string port = std::to_string(server.port());
  const std::string url = "http://127.0.0.1:" + port;
  writeSquares(str(dir.filePath(QStringLiteral("squares.shp"))));
  const std::string fifo = str(dir.filePath(QStringLiteral("fifo.csv")));
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // A WFS description is a local file too, but its driver reads a remote service.
  writeText(
      dir.filePath(QStringLiteral("service.xml")),
      QByteArray::fromStdString("<OGRWFSDataSource><URL>" + url + "/wfs</URL></OGRWFSDataSource>"));
  writeText(dir.filePath(QStringLiteral("remote.vrt")), vrtNaming("/vsicurl/" + url + "/a.csv"));

  struct Case {
    const char* label;
    QByteArray vrt;
  };
  std::vector<Case> refused = {
      {"vsicurl", vrtNaming("/vsicurl/" + url + "/squares.shp")},
      {"vsizip_of_vsicurl", vrtNaming("/vsizip//vsicurl/" + url + "/a.zip/squares.shp")},
      {"plain_url", vrtNaming(url + "/squares.geojson")},
      {"csv_prefix", vrtNaming("CSV:/etc/passwd")},
      {"postgres", vrtNaming("PG:host=127.0.0.1 port=" + port + " dbname=x")},
      {"fifo", vrtNaming("fifo.csv", true)},
      {"device", vrtNaming("/dev/zero")},
      {"wfs_description", vrtNaming("service.xml", true)},
      {"nested_remote_vrt", vrtNaming("remote.vrt", true)},
      {"sqlite_dialect",
       vrtNaming("squares.shp", true, "<SrcSQL dialect=\"SQLITE\">SELECT * FROM squares</SrcSQL>")},
  };
  // A chain of VRTs deeper than the engine follows.
  writeText(dir.filePath(QStringLiteral("chain0.vrt")), vrtNaming("squares.shp", true));
  for (int i = 1; i <= 6; ++i)
    writeText(dir.filePath(QStringLiteral("chain%1.vrt").arg(i)),
              vrtNaming("chain" + std::to_string(i - 1) + ".vrt", true));
  refused.push_back({"chain_too_deep", readAll(dir.filePath(QStringLiteral("chain6.vrt")))});

  for (const Case& c : refused) {
    const QString path = dir.filePath(QString::fromLatin1(c.label) + QStringLiteral(".vrt"));
    writeText(path, c.vrt);
    for (const PathFunction& fn : pathFunctions())
      EXPECT_FALSE(fn.run(str(path).c_str())) << c.label << " " << fn.name;
  }
  // A WFS description opened directly is no file format of the engine's either.
  for (const PathFunction& fn : pathFunctions())
    EXPECT_FALSE(fn.run(str(dir.filePath(QStringLiteral("service.xml"))).c_str())) << fn.name;
  EXPECT_EQ(server.connections(), 0);

  // Local sources, directly or through a short chain, load.
  for (const char* ok : {"chain0.vrt", "chain3.vrt"}) {
    Record r = load(str(dir.filePath(QString::fromLatin1(ok))));
    ASSERT_TRUE(r) << ok;
    EXPECT_EQ(r->feature_count, 2u) << ok;
  }
  writeText(dir.filePath(QStringLiteral("absolute.vrt")),
            vrtNaming(str(dir.filePath(QStringLiteral("squares.shp")))));
  EXPECT_TRUE(load(str(dir.filePath(QStringLiteral("absolute.vrt")))));
}

TEST(HostilePaths, ReadingGmlWritesNothingBesideIt) {
  QTemporaryDir dir;
  const QString gml = dir.filePath(QStringLiteral("parcels.gml"));
  writeLayer(str(gml), "GML", "EPSG:4326", wkbPolygon, {{"id", OFTInteger}},
             {{"POLYGON ((0 0, 1 0, 1 1, 0 1, 0 0))", {"7"}}});
  QFile::remove(dir.filePath(QStringLiteral("parcels.gfs")));
  const QStringList before = QDir(dir.path()).entryList(QDir::Files);
  for (const PathFunction& fn : pathFunctions()) EXPECT_TRUE(fn.run(str(gml).c_str())) << fn.name;
  EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), before);
}

}  // namespace
}  // namespace terrakit::test
