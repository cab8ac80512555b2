// An export writes the whole new file set or leaves the old one untouched and says it failed:
// on a full disk, when replacing fails midway, and when two exports aim at one target. The
// target's stale sidecars go with the old set; files of other kinds stay.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <QFileInfo>
#include <QProcess>

#include <cstdio>
#include <map>
#include <thread>

#include "inputs_test_util.h"

namespace terrakit::test {
namespace {

int32_t exportTo(const QString& path, const std::string& fc, const char* driver) {
  return mivo_export_vector_str(fc.c_str(), str(path).c_str(), driver, "EPSG:4326");
}

// Every file of the folder with its bytes.
std::map<QString, QByteArray> snapshot(const QString& folder) {
  std::map<QString, QByteArray> out;
  for (const QString& name :
       QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::Dirs | QDir::NoDotAndDotDot))
    out[name] = readAll(folder + u'/' + name);
  return out;
}

// Writes beyond `bytes` fail in this process (EFBIG), as on a full disk, while alive.
class FileSizeLimit {
public:
  explicit FileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &_before);
    _handler = ::signal(SIGXFSZ, SIG_IGN);
    rlimit limit = _before;
    limit.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &_before);
    ::signal(SIGXFSZ, _handler);
  }

private:
  rlimit _before{};
  sighandler_t _handler = nullptr;
};

struct DriverCase {
  const char* driver;
  const char* extension;
};
const DriverCase kFullDiskDrivers[] = {{"GeoJSON", "geojson"},
                                       {"KML", "kml"},
                                       {"GML", "gml"},
                                       {"ESRI Shapefile", "shp"},
                                       {"GPKG", "gpkg"}};

TEST(ExportSafety, AFullDiskFailsTheExportAndKeepsTheEarlierFiles) {
  const std::string large = triangles(3000, "new");
  for (const DriverCase& c : kFullDiskDrivers) {
    SCOPED_TRACE(c.driver);
    QTemporaryDir dir;
    const QString target = dir.filePath(QStringLiteral("out.") + QLatin1String(c.extension));
    ASSERT_EQ(exportTo(target, triangles(3, "old"), c.driver), 0);
    const auto before = snapshot(dir.path());
    {
      FileSizeLimit limit(48 * 1024);
      EXPECT_NE(exportTo(target, large, c.driver), 0);
    }
    EXPECT_EQ(snapshot(dir.path()), before);
  }
}

// A target the driver would make a folder of (a shapefile, MapInfo table or FlatGeobuf named
// without its extension) fails, and no folder or file of that name is left behind; a set with
// other extensions beside it stays as it was.
TEST(ExportSafety, AFailedExportLeavesNothingNewBehind) {
  const struct {
    const char* driver;
    const char* target;
  } cases[] = {
      {"ESRI Shapefile", "out"},   {"ESRI Shapefile", "out.tab"}, {"MapInfo File", "out"},
      {"MapInfo File", "out.shp"}, {"FlatGeobuf", "out"},         {"FlatGeobuf", "out.shp"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.driver) + " " + c.target);
    QTemporaryDir dir;
    writeText(dir.filePath(QStringLiteral("keep.txt")), "keep");
    const auto before = snapshot(dir.path());
    EXPECT_NE(exportTo(dir.filePath(QString::fromLatin1(c.target)), triangles(2, "x"), c.driver),
              0);
    EXPECT_EQ(snapshot(dir.path()), before);
  }
}

TEST(ExportSafety, ANewShapefileReplacesTheWholeSetAndDropsStaleSidecars) {
  QTemporaryDir dir;
  const QString shp = dir.filePath(QStringLiteral("out.shp"));
  ASSERT_EQ(exportTo(shp, triangles(3, "old"), "ESRI Shapefile"), 0);
  for (const char* stale : {"out.qix", "out.sbn", "out.sbx", "OUT.FIX"})
    writeText(dir.filePath(QString::fromLatin1(stale)), "stale index");
  writeText(dir.filePath(QStringLiteral("out.pdf")), "a report of the same name");
  writeText(dir.filePath(QStringLiteral("out2.qix")), "another data set's index");
  ASSERT_EQ(exportTo(shp, triangles(5, "new"), "ESRI Shapefile"), 0);
  for (const char* stale : {"out.qix", "out.sbn", "out.sbx"})
    EXPECT_FALSE(QFileInfo::exists(dir.filePath(QString::fromLatin1(stale)))) << stale;
  EXPECT_TRUE(QFileInfo::exists(dir.filePath(QStringLiteral("out.pdf"))));
  EXPECT_TRUE(QFileInfo::exists(dir.filePath(QStringLiteral("out2.qix"))));
  // A spatial filter on the new file finds its features.
  GDALDatasetH ds = GDALOpenEx(str(shp).c_str(), GDAL_OF_VECTOR, nullptr, nullptr, nullptr);
  ASSERT_TRUE(ds);
  OGRLayerH layer = GDALDatasetGetLayer(ds, 0);
  OGR_L_SetSpatialFilterRect(layer, 116.0039, 38.99, 116.0041, 39.01);
  EXPECT_EQ(OGR_L_GetFeatureCount(layer, TRUE), 1);
  GDALClose(ds);
  EXPECT_EQ(QDir(dir.path())
                .entryList(QStringList{QStringLiteral(".mivo-export-*")},
                           QDir::AllEntries | QDir::Hidden),
            QStringList());
}

TEST(ExportSafety, AReplacementFailingMidwayRestoresTheOldSet) {
  QTemporaryDir dir;
  const QString shp = dir.filePath(QStringLiteral("out.shp"));
  ASSERT_EQ(exportTo(shp, triangles(3, "old"), "ESRI Shapefile"), 0);
  const auto before = snapshot(dir.path());
  // An immutable .dbf cannot be moved aside, so the replacement fails after other members
  // have moved.
  const QString dbf = dir.filePath(QStringLiteral("out.dbf"));
  if (QProcess::execute(QStringLiteral("chattr"), {QStringLiteral("+i"), dbf}) != 0)
    GTEST_SKIP() << "chattr +i is not available here";
  const int32_t status = exportTo(shp, triangles(5, "new"), "ESRI Shapefile");
  QProcess::execute(QStringLiteral("chattr"), {QStringLiteral("-i"), dbf});
  EXPECT_NE(status, 0);
  EXPECT_EQ(snapshot(dir.path()), before);
}

TEST(ExportSafety, ExportsToOneTargetDoNotMixTheirFiles) {
  QTemporaryDir dir;
  const QString shp = dir.filePath(QStringLiteral("out.shp"));
  const std::string three = triangles(3, "three");
  const std::string five = triangles(5, "five");
  auto writer = [&](const std::string& fc) {
    for (int i = 0; i < 8; ++i) EXPECT_EQ(exportTo(shp, fc, "ESRI Shapefile"), 0);
  };
  std::thread a(writer, three);
  std::thread b(writer, five);
  a.join();
  b.join();
  Record r = load(str(shp));
  ASSERT_TRUE(r);
  const Json attrs = attrsOf(*r)["attrs"];
  ASSERT_TRUE(r->feature_count == 3 || r->feature_count == 5);
  ASSERT_EQ(attrs.size(), r->feature_count);
  for (const Json& a : attrs) EXPECT_EQ(a["tag"], r->feature_count == 3 ? "three" : "five");
}

TEST(ExportSafety, ANonRegularTargetIsRefusedWithoutBlocking) {
  QTemporaryDir dir;
  const QString fifo = dir.filePath(QStringLiteral("pipe.geojson"));
  ASSERT_EQ(::mkfifo(str(fifo).c_str(), 0600), 0);
  EXPECT_NE(exportTo(fifo, triangles(1, "x"), "GeoJSON"), 0);
  EXPECT_NE(exportTo(dir.path(), triangles(1, "x"), "GeoJSON"), 0);
}

// A link or a folder where the export would replace a file is named as such, by the plan (not
// offered for overwriting) and by the refusal, and nothing is written, through the link either.
TEST(ExportSafety, ALinkOrAFolderInTheWayIsNamedAndLeftAsItIs) {
  QTemporaryDir dir;
  const QString elsewhere = dir.filePath(QStringLiteral("elsewhere.dbf"));
  writeText(elsewhere, "another file the link points at");
  struct Case {
    const char* what;
    const char* target;
    const char* driver;
    const char* inTheWay;
    bool folder;
    const char* said;
  };
  const Case cases[] = {
      {"a link as a shapefile's table", "out.shp", "ESRI Shapefile", "out.dbf", false,
       "「out.dbf」是一个链接"},
      {"a folder as a shapefile's index", "out.shp", "ESRI Shapefile", "out.qix", true,
       "「out.qix」是一个文件夹"},
      {"a link as the target itself", "link.geojson", "GeoJSON", "link.geojson", false,
       "「link.geojson」是一个链接"},
      {"a folder as a MapInfo table's .id", "t.tab", "MapInfo File", "t.id", true,
       "「t.id」是一个文件夹"},
  };
  ASSERT_EQ(
      exportTo(dir.filePath(QStringLiteral("out.shp")), triangles(2, "old"), "ESRI Shapefile"), 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const QString target = dir.filePath(QString::fromUtf8(c.target));
    const QString inTheWay = dir.filePath(QString::fromUtf8(c.inTheWay));
    QFile::remove(inTheWay);
    if (c.folder)
      ASSERT_TRUE(QDir(dir.path()).mkdir(QString::fromUtf8(c.inTheWay)));
    else
      ASSERT_TRUE(QFile::link(elsewhere, inTheWay));
    const auto before = snapshot(dir.path());
    const Json plan = Json::parse(take(mivo_export_plan(str(target).c_str(), c.driver, nullptr)));
    for (const Json& r : plan["replaces"]) EXPECT_NE(r, c.inTheWay);
    EXPECT_EQ(plan["in_the_way"],
              Json::parse(std::string(R"([{"file":")") + c.inTheWay + R"(","what":")" +
                          (c.folder ? "是一个文件夹" : "是一个链接") + R"("}])"));
    EXPECT_EQ(exportTo(target, triangles(3, "new"), c.driver), -1);
    const std::string message = take(mivo_export_last_error());
    EXPECT_NE(message.find(c.said), std::string::npos) << message;
    EXPECT_EQ(snapshot(dir.path()), before);
    EXPECT_EQ(readAll(elsewhere), QByteArray("another file the link points at"));
    if (c.folder)
      QDir(inTheWay).removeRecursively();
    else
      QFile::remove(inTheWay);
  }
}

}  // namespace
}  // namespace terrakit::test
