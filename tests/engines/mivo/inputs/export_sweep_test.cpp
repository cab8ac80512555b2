// A process killed while exporting leaves its hidden staging folder beside the target. The next
// export into that folder removes such leftovers once nothing has changed in them for an hour,
// keeps younger ones (an export may still be writing there), and first finishes a replacement
// the kill interrupted, so nothing of the user's is lost. Ages are set on the files' times.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDirIterator>
#include <QFileInfo>

#include <ctime>
#include <functional>
#include <map>

#include "inputs_test_util.h"

namespace terrakit::test {
namespace {

const std::string kOnePoint =
    R"({"type":"FeatureCollection","features":[{"type":"Feature","properties":{"n":1},)"
    R"("geometry":{"type":"Point","coordinates":[116.4,39.9]}}]})";

int32_t exportPoint(const QString& path) {
  return mivo_export_vector_str(kOnePoint.c_str(), str(path).c_str(), "GeoJSON", "EPSG:4326");
}

// Sets the modification time of `path` and of everything in it to `ageSeconds` ago, links
// themselves rather than what they point to.
void setAge(const QString& path, long ageSeconds) {
  const timespec when{std::time(nullptr) - ageSeconds, 0};
  const timespec times[2] = {when, when};
  QDirIterator it(path, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                  QDirIterator::Subdirectories);
  while (it.hasNext()) ::utimensat(AT_FDCWD, str(it.next()).c_str(), times, AT_SYMLINK_NOFOLLOW);
  ::utimensat(AT_FDCWD, str(path).c_str(), times, AT_SYMLINK_NOFOLLOW);
}

// The folder's entries (hidden ones too, links not followed) with their contents; folders and
// links show as "<dir>" and "<link>".
std::map<QString, QByteArray> tree(const QString& folder) {
  std::map<QString, QByteArray> out;
  QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                  QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QString p = it.next();
    const QFileInfo info(p);
    const QString rel = QDir(folder).relativeFilePath(p);
    if (info.isSymLink())
      out[rel] = "<link>";
    else if (info.isDir())
      out[rel] = "<dir>";
    else
      out[rel] = readAll(p);
  }
  return out;
}

constexpr long kTwoHours = 2 * 3600;
constexpr long kHalfHour = 1800;

struct Leftover {
  const char* name;
  std::map<QString, QByteArray> files;  // relative to the leftover folder
  long age;
  bool swept;
};

TEST(ExportSweep, OldLeftoversGoAndYoungOnesStay) {
  const Leftover cases[] = {
      {".mivo-export-a1B2c3", {{"big.geojson", "{\"type\":\"Feat"}}, kTwoHours, true},
      {".mivo-export-d4E5f6", {}, kTwoHours, true},
      {".mivo-export-g7H8i9", {{"big.geojson", "{\"type\":"}}, kHalfHour, false},
      {".mivo-export-j0K1l2", {{"sub/deep.txt", "x"}}, kTwoHours, true},
      // Not a name an export makes.
      {".mivo-export-keepme-too", {{"a.txt", "a"}}, kTwoHours, false},
      {"mivo-export-m3N4o5", {{"a.txt", "a"}}, kTwoHours, false},
  };
  QTemporaryDir dir;
  for (const Leftover& c : cases) {
    const QString base = dir.filePath(QString::fromLatin1(c.name));
    ASSERT_TRUE(QDir().mkpath(base));
    for (const auto& [rel, bytes] : c.files) {
      QDir().mkpath(QFileInfo(base + u'/' + rel).path());
      writeText(base + u'/' + rel, bytes);
    }
    setAge(base, c.age);
  }
  // An old folder whose export is still writing: its file changed just now.
  const QString writing = dir.filePath(QStringLiteral(".mivo-export-p6Q7r8"));
  ASSERT_TRUE(QDir().mkpath(writing));
  writeText(writing + QStringLiteral("/big.geojson"), "{");
  setAge(writing, kTwoHours);
  ::utimensat(AT_FDCWD, str(writing + QStringLiteral("/big.geojson")).c_str(), nullptr, 0);
  // A link with the name of a leftover, to a folder elsewhere: neither goes.
  QTemporaryDir elsewhere;
  writeText(elsewhere.filePath(QStringLiteral("keep.txt")), "keep");
  const QString link = dir.filePath(QStringLiteral(".mivo-export-s9T0u1"));
  ASSERT_EQ(::symlink(str(elsewhere.path()).c_str(), str(link).c_str()), 0);
  setAge(link, kTwoHours);

  ASSERT_EQ(exportPoint(dir.filePath(QStringLiteral("out.geojson"))), 0);

  for (const Leftover& c : cases)
    EXPECT_EQ(QFileInfo::exists(dir.filePath(QString::fromLatin1(c.name))), !c.swept) << c.name;
  EXPECT_TRUE(QFileInfo::exists(writing + QStringLiteral("/big.geojson")));
  EXPECT_TRUE(QFileInfo(link).isSymLink());
  EXPECT_EQ(readAll(elsewhere.filePath(QStringLiteral("keep.txt"))), "keep");
  // The export itself left nothing behind, and a swept leftover's files did not come out of it.
  EXPECT_FALSE(QFileInfo::exists(dir.filePath(QStringLiteral("big.geojson"))));
  EXPECT_FALSE(QFileInfo::exists(dir.filePath(QStringLiteral("deep.txt"))));
  EXPECT_EQ(load(str(dir.filePath(QStringLiteral("out.geojson"))))->feature_count, 1u);
}

// What a kill in the middle of replacing a shapefile's set leaves, and what the folder holds
// after the sweep. The staging folder holds the new set not yet moved in, ".replaced" the old
// files already moved aside.
struct Interrupted {
  const char* when;
  std::map<QString, QByteArray> beside;  // files beside the leftover
  std::map<QString, QByteArray> staged;  // in the leftover, ".replaced/" for the old ones
  std::map<QString, QByteArray> after;   // the data set's files afterwards
};

TEST(ExportSweep, AnInterruptedReplacementIsFinishedBeforeItsFolderGoes) {
  const Interrupted cases[] = {
      {"while the old files moved out",
       {{"d.dbf", "old dbf"}},
       {{"d.shp", "new shp"}, {"d.dbf", "new dbf"}, {".replaced/d.shp", "old shp"}},
       {{"d.shp", "old shp"}, {"d.dbf", "old dbf"}}},
      {"after the old files moved out",
       {},
       {{"d.shp", "new shp"},
        {"d.dbf", "new dbf"},
        {".replaced/d.shp", "old shp"},
        {".replaced/d.dbf", "old dbf"}},
       {{"d.shp", "new shp"}, {"d.dbf", "new dbf"}}},
      {"while the new files moved in",
       {{"d.shp", "new shp"}},
       {{"d.dbf", "new dbf"}, {".replaced/d.shp", "old shp"}, {".replaced/d.dbf", "old dbf"}},
       {{"d.shp", "new shp"}, {"d.dbf", "new dbf"}}},
      // The new set is all in; a stale index of the old set stays dropped.
      {"before the leftover was removed",
       {{"d.shp", "new shp"}, {"d.dbf", "new dbf"}},
       {{".replaced/d.shp", "old shp"}, {".replaced/d.dbf", "old dbf"}, {".replaced/d.qix", "q"}},
       {{"d.shp", "new shp"}, {"d.dbf", "new dbf"}}},
      // Without ".replaced" nothing had moved: the staged files were never checked.
      {"while the new set was written", {}, {{"d.shp", "half"}}, {}},
  };
  for (const Interrupted& c : cases) {
    SCOPED_TRACE(c.when);
    QTemporaryDir dir;
    for (const auto& [name, bytes] : c.beside) writeText(dir.filePath(name), bytes);
    const QString leftover = dir.filePath(QStringLiteral(".mivo-export-v2W3x4"));
    ASSERT_TRUE(QDir().mkpath(leftover));
    for (const auto& [rel, bytes] : c.staged) {
      QDir().mkpath(QFileInfo(leftover + u'/' + rel).path());
      writeText(leftover + u'/' + rel, bytes);
    }
    setAge(leftover, kTwoHours);

    // Another data set of the same folder is exported.
    ASSERT_EQ(exportPoint(dir.filePath(QStringLiteral("other.geojson"))), 0);

    std::map<QString, QByteArray> expected = c.after;
    expected[QStringLiteral("other.geojson")] =
        readAll(dir.filePath(QStringLiteral("other.geojson")));
    EXPECT_EQ(tree(dir.path()), expected);
  }
}

// What a kill in the middle of swapping a data set's files in leaves, with the list of incoming
// names written first. Whatever the point, the data set is rolled back to its old files before
// anything reads the folder: when it is opened, when anything is exported into its folder, or at
// start. No age is involved: the staging folder is as fresh as the kill.
struct Swap {
  const char* when;
  std::map<QString, QByteArray> beside;
  std::map<QString, QByteArray> staged;
  std::map<QString, QByteArray> after;
};

const std::map<QString, QByteArray> kOldSet = {{"d.shp", "old shp"}, {"d.dbf", "old dbf"}};

const Swap kSwaps[] = {
    {"before anything moved",
     kOldSet,
     {{"d.shp", "new shp"}, {"d.dbf", "new dbf"}, {"d.cpg", "new cpg"}},
     kOldSet},
    {"while the old files moved out",
     {{"d.dbf", "old dbf"}},
     {{"d.shp", "new shp"},
      {"d.dbf", "new dbf"},
      {"d.cpg", "new cpg"},
      {".replaced/d.shp", "old shp"}},
     kOldSet},
    {"after the old files moved out",
     {},
     {{"d.shp", "new shp"},
      {"d.dbf", "new dbf"},
      {"d.cpg", "new cpg"},
      {".replaced/d.shp", "old shp"},
      {".replaced/d.dbf", "old dbf"}},
     kOldSet},
    {"while the new files moved in",
     {{"d.shp", "new shp"}},
     {{"d.dbf", "new dbf"},
      {"d.cpg", "new cpg"},
      {".replaced/d.shp", "old shp"},
      {".replaced/d.dbf", "old dbf"}},
     kOldSet},
    {"after the new files moved in",
     {{"d.shp", "new shp"}, {"d.dbf", "new dbf"}, {"d.cpg", "new cpg"}},
     {{".replaced/d.shp", "old shp"}, {".replaced/d.dbf", "old dbf"}},
     kOldSet},
    {"a first export while its files moved in",
     {{"d.shp", "new shp"}},
     {{"d.dbf", "new dbf"}, {"d.cpg", "new cpg"}},
     {}},
};

const QString kStaging = QStringLiteral(".mivo-export-Sw4pKd");

void leaveSwap(const QTemporaryDir& dir, const Swap& c) {
  for (const auto& [name, bytes] : c.beside) writeText(dir.filePath(name), bytes);
  const QString staging = dir.filePath(kStaging);
  ASSERT_TRUE(QDir().mkpath(staging));
  for (const auto& [rel, bytes] : c.staged) {
    QDir().mkpath(QFileInfo(staging + u'/' + rel).path());
    writeText(staging + u'/' + rel, bytes);
  }
  writeText(staging + QStringLiteral("/.incoming"), "d.shp\nd.dbf\nd.cpg\n");
}

struct Trigger {
  const char* name;
  std::function<void(const QTemporaryDir&)> run;
  bool exportsOther;
};

const Trigger kTriggers[] = {
    {"the data set is opened",
     [](const QTemporaryDir& dir) {
       mivo_free_string(mivo_list_layers(str(dir.filePath(QStringLiteral("d.shp"))).c_str()));
     },
     false},
    {"another data set is exported beside it",
     [](const QTemporaryDir& dir) {
       ASSERT_EQ(exportPoint(dir.filePath(QStringLiteral("other.geojson"))), 0);
     },
     true},
    {"the application starts",
     [](const QTemporaryDir& dir) { ASSERT_EQ(mivo_recover_exports(str(dir.path()).c_str()), 0); },
     false},
};

TEST(ExportSweep, AnInterruptedSwapIsRolledBackBeforeTheFolderIsRead) {
  for (const Trigger& trigger : kTriggers) {
    for (const Swap& c : kSwaps) {
      SCOPED_TRACE(std::string(trigger.name) + ", killed " + c.when);
      QTemporaryDir dir;
      leaveSwap(dir, c);
      trigger.run(dir);
      std::map<QString, QByteArray> expected = c.after;
      if (trigger.exportsOther)
        expected[QStringLiteral("other.geojson")] =
            readAll(dir.filePath(QStringLiteral("other.geojson")));
      EXPECT_EQ(tree(dir.path()), expected);
    }
  }
}

// The staging folder of an export that is still running (its lock held, here by the test) is
// left as it is by every trigger; once the lock goes with its process, the next one rolls back.
TEST(ExportSweep, ARunningExportsSwapIsLeftAlone) {
  const Swap& c = kSwaps[3];
  QTemporaryDir dir;
  leaveSwap(dir, c);
  const int held = ::open(str(dir.filePath(kStaging)).c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  const std::map<QString, QByteArray> before = tree(dir.path());
  for (const Trigger& trigger : kTriggers) {
    SCOPED_TRACE(trigger.name);
    trigger.run(dir);
    std::map<QString, QByteArray> now = tree(dir.path());
    now.erase(QStringLiteral("other.geojson"));
    EXPECT_EQ(now, before);
  }
  ::close(held);
  ASSERT_EQ(mivo_recover_exports(str(dir.path()).c_str()), 0);
  std::map<QString, QByteArray> expected = c.after;
  expected[QStringLiteral("other.geojson")] =
      readAll(dir.filePath(QStringLiteral("other.geojson")));
  EXPECT_EQ(tree(dir.path()), expected);
  EXPECT_EQ(mivo_recover_exports(str(dir.filePath(QStringLiteral("missing"))).c_str()), -1);
}

}  // namespace
}  // namespace terrakit::test
