/*
 * Exercises the list of recently opened files, which is kept as JSON text under one preference
 * key, and the start-up recovery of exports in those files' folders. Entries go in through
 * recordFile and come back through loadFiles, which orders them by time and drops unusable ones;
 * some tests write the raw text instead to reach its parsing. The store's calls return futures, so
 * each write is waited for before the next step reads or changes the list. The recovery test takes
 * its folders from that same list.
 */
#include "features/layers/recent_layers_store.h"

#include "support/test_env.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QProcess>

using namespace terrakit;

namespace {

// Member order matters: prefs takes the clock and the folder, and store takes prefs, so each must
// be declared after what it uses. Destruction then runs in reverse.
struct RecentFixture : ::testing::Test {
  test::TempDir dir;
  test::TempDir prefsDir;
  ManualClock clock;
  AppPrefs prefs{&clock, prefsDir.path()};
  RecentLayersStore store{prefs};

  // Times are offsets from one fixed second, so a larger secs means opened later. The kind is left
  // at its default.
  RecentFileEntry entry(const QString& path, qint64 secs) {
    RecentFileEntry e;
    e.path = path;
    e.name = QFileInfo(path).fileName();
    e.lastOpenedAt = QDateTime::fromSecsSinceEpoch(1'700'000'000 + secs, Qt::UTC);
    return e;
  }
  // Bypasses the store, so text that recordFile would not write can be loaded.
  void storeRaw(const std::string& text) { prefs.set(PrefKeys::recentFiles, text); }
};

}  // namespace

TEST_F(RecentFixture, TwentyFirstFileDropsTheOldestAndSameFileKeepsOneEntry) {
  // Files f0 to f20 get rising times. With room for 20, f0 falls out, which leaves f20 first and
  // f1 last.
  for (int i = 0; i < 21; ++i)
    store.recordFile(entry(dir.write(QString("f%1.shp").arg(i), "x"), i)).waitForFinished();
  auto files = store.loadFiles().result();
  ASSERT_EQ(files.size(), 20);
  EXPECT_TRUE(files.first().path.endsWith("f20.shp"));
  EXPECT_TRUE(files.last().path.endsWith("f1.shp"));
  // The same file reached through "." and a symbolic link is one entry.
  const QString f5 = dir.file("f5.shp");
  QFile::link(f5, dir.file("link.shp"));
  store.recordFile(entry(dir.path() + "/./f5.shp", 100)).waitForFinished();
  store.recordFile(entry(dir.file("link.shp"), 101)).waitForFinished();
  files = store.loadFiles().result();
  EXPECT_EQ(files.size(), 20);
  // The entry keeps the path as last recorded; the link is resolved only for comparing, not for
  // storing.
  EXPECT_EQ(files.first().path, dir.file("link.shp"));
  // The size alone proves nothing here, since the limit would hold the list at 20 even with
  // duplicates. Counting by normalized path shows that the three spellings share one entry.
  EXPECT_EQ(std::count_if(files.begin(), files.end(),
                          [&](const RecentFileEntry& e) {
                            return normalizeRecentPath(e.path) == normalizeRecentPath(f5);
                          }),
            1);
}

TEST_F(RecentFixture, PathsDifferingOnlyInCaseAreDifferentFilesOnLinux) {
  const QString lower = dir.write("a.shp", "x");
  const QString upper = dir.write("A.shp", "y");
  store.recordFile(entry(lower, 1)).waitForFinished();
  store.recordFile(entry(upper, 2)).waitForFinished();
  EXPECT_EQ(store.loadFiles().result().size(), 2);
}

TEST_F(RecentFixture, UnusableStoredValuesReadAsEmpty) {
  // In turn: an object where an array is expected, a path that is not a string, text that is not
  // JSON, and blanks. Each must give an empty list rather than an error.
  for (const std::string& raw : {std::string(R"({"path":"/a"})"), std::string(R"([{"path":5}])"),
                                 std::string("not json"), std::string("   ")}) {
    storeRaw(raw);
    EXPECT_TRUE(store.loadFiles().result().isEmpty()) << raw;
  }
}

TEST_F(RecentFixture, FieldDefaultsAndFreshExistenceCheck) {
  const QString there = dir.write("there.shp", "x");
  QDir(dir.path()).mkpath("db.gdb");
  Json arr = Json::array();
  arr.push_back({{"path", there.toStdString()},
                 {"kind", "tiles"},
                 {"exists", false},
                 {"lastOpenedAt", "2024-05-01T10:00:00.000Z"}});
  arr.push_back({{"path", "/nowhere/x.tif"}, {"kind", "raster"}});  // no time: sorts last
  arr.push_back({{"path", dir.file("db.gdb").toStdString()},
                 {"kind", "vector"},
                 {"lastOpenedAt", "2024-06-01T10:00:00.000Z"}});
  // A blank path and a bare number are skipped one by one without spoiling the rest, so five
  // elements give three entries.
  arr.push_back({{"path", "  "}});
  arr.push_back(7);
  storeRaw(arr.dump());
  const auto files = store.loadFiles().result();
  ASSERT_EQ(files.size(), 3);
  // Stored second to last among the usable entries' times but newest by date, the June entry comes
  // first: loading sorts and does not keep the stored order.
  EXPECT_TRUE(files[0].path.endsWith("db.gdb"));
  EXPECT_TRUE(files[0].exists);  // a folder counts
  EXPECT_EQ(files[1].path, there);
  EXPECT_EQ(files[1].kind, RecentLayerKind::vector);
  EXPECT_TRUE(files[1].exists);  // fresh check replaces the stored false
  EXPECT_EQ(files[2].kind, RecentLayerKind::raster);
  EXPECT_FALSE(files[2].exists);
  EXPECT_EQ(files[2].lastOpenedAt.toMSecsSinceEpoch(), 0);
}

TEST_F(RecentFixture, JsonFormsAndClear) {
  auto e = entry("/d/a.shp", 0);
  e.kind = RecentLayerKind::mbtiles;
  // Comparing the dumped text also fixes the key order and the UTC time format with milliseconds.
  EXPECT_EQ(
      e.toJson().dump(),
      R"({"path":"/d/a.shp","name":"a.shp","kind":"mbtiles","lastOpenedAt":"2023-11-14T22:13:20.000Z","exists":true})");
  // A missing name must be written as null, not left out, and 5 ms after the epoch must keep its
  // fraction, .005.
  RecentLayerEntry l{"/d/b.tif",
                     std::nullopt,
                     0,
                     RecentLayerKind::raster,
                     false,
                     2,
                     QDateTime::fromMSecsSinceEpoch(5, Qt::UTC),
                     true};
  EXPECT_EQ(
      l.toJson().dump(),
      R"({"path":"/d/b.tif","name":null,"layerIndex":0,"kind":"raster","visible":false,"order":2,"lastOpenedAt":"1970-01-01T00:00:00.005Z","exists":true})");
  store.recordFile(entry(dir.write("x.shp", "x"), 1)).waitForFinished();
  store.clearFiles().waitForFinished();
  // Clearing stores an empty array instead of removing the key.
  EXPECT_EQ(prefs.getString(PrefKeys::recentFiles), QString("[]"));
  EXPECT_TRUE(store.loadFiles().result().isEmpty());
}

namespace {

// Takes a snapshot of file names and contents, so comparing two maps reveals missing, extra and
// changed files alike. Subfolders, such as an export's staging folder, are not included.
QMap<QString, QByteArray> dataSetFiles(const QString& folder) {
  QMap<QString, QByteArray> files;
  for (const QFileInfo& fi : QDir(folder).entryInfoList({"d.*"}, QDir::Files)) {
    QFile f(fi.filePath());
    if (f.open(QIODevice::ReadOnly)) files.insert(fi.fileName(), f.readAll());
  }
  return files;
}

QString polygons(const char* tag, int count) {
  QString out = R"({"type":"FeatureCollection","features":[)";
  for (int i = 0; i < count; ++i) {
    const double x = 120 + i * 0.001;
    out += QString(R"(%1{"type":"Feature","properties":{"tag":"%2"},"geometry":{"type":"Polygon",)"
                   R"("coordinates":[[[%3,30],[%4,30],[%4,30.0005],[%3,30]]]}})")
               .arg(i ? "," : "", tag)
               .arg(x, 0, 'f', 4)
               .arg(x + 0.0005, 0, 'f', 4);
  }
  return out + "]}";
}

// Exports the collection in `fc` to `target` in a process of its own that ends at file-system
// step `step` (0: never), as a kill would. Returns the steps of a finished export, or -1.
long exportInChild(const QString& fc, const QString& target, long step) {
  QProcess p;
  p.start(QStringLiteral(MIVO_EXPORT_KILL_CHILD),
          {fc, target, QStringLiteral("ESRI Shapefile"), QString::number(step), "after"});
  p.waitForFinished(-1);
  const QList<QByteArray> words = p.readAllStandardOutput().trimmed().split(' ');
  // Only a finished child prints the four-word line starting with "steps"; after a kill that line
  // is absent and the result is -1.
  return words.size() == 4 && words[0] == "steps" ? words[1].toLong() : -1;
}

}  // namespace

// At start, an export a kill interrupted in the middle of swapping a recent data set's files is
// rolled back in that data set's folder: the old files are back byte for byte and the staging
// folder is gone. Folders of other recent files are each visited once.
TEST_F(RecentFixture, InterruptedExportSwapsInRecentFoldersAreRolledBackAtStart) {
  const QString fcA = dir.write("work/a.geojson", polygons("A", 20).toUtf8());
  const QString fcB = dir.write("work/b.geojson", polygons("B", 7).toUtf8());
  const QString data = dir.file("data");
  ASSERT_TRUE(QDir().mkpath(data));
  const QString shp = data + "/d.shp";
  // A complete export into a separate folder yields the step count that bounds the search below.
  const long steps = exportInChild(fcB, dir.file("work/d.shp"), 0);
  ASSERT_GT(steps, 0);

  // The first kill point that leaves the folder between the old set and the new one.
  QMap<QString, QByteArray> old;
  bool midSwap = false;
  // Each round starts from an empty folder and a complete export of A, because the previous kill
  // may have left half-swapped files or a staging folder behind.
  for (long n = 1; n <= steps && !midSwap; ++n) {
    QDir(data).removeRecursively();
    QDir().mkpath(data);
    ASSERT_GT(exportInChild(fcA, shp, 0), 0);
    old = dataSetFiles(data);
    ASSERT_FALSE(old.isEmpty());
    exportInChild(fcB, shp, n);
    // Both conditions are needed: changed files alone could mean a finished export, and a staging
    // folder alone could mean a kill before the swap began.
    midSwap = dataSetFiles(data) != old &&
              !QDir(data).entryList({".mivo-export-*"}, QDir::Dirs | QDir::Hidden).isEmpty();
  }
  // Without a half-swapped folder the rollback checks below would prove nothing.
  ASSERT_TRUE(midSwap);

  const QString other = dir.write("sub/other.tif", "x");
  store.recordFile(entry(shp, 1)).waitForFinished();
  store.recordFile(entry(other, 2)).waitForFinished();
  store.recordFile(entry(dir.file("sub/again.tif"), 3)).waitForFinished();
  // Newest first, the entries lie in sub, sub and data, so the repeated folder is listed once. The
  // file again.tif was not created here, yet its folder still counts.
  EXPECT_EQ(recentFileFolders(store.loadFiles().result()), (QStringList{dir.file("sub"), data}));

  recoverExportsInRecentFolders(store).waitForFinished();
  EXPECT_EQ(dataSetFiles(data), old);
  EXPECT_TRUE(QDir(data).entryList({".mivo-export-*"}, QDir::Dirs | QDir::Hidden).isEmpty());
}
