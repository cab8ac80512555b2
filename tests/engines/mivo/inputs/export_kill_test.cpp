// An export of data set B over an existing data set A, ended abruptly at each of its
// file-system steps (every rename, unlink, rmdir, fsync, flock and file the engine creates, just
// before the call and just after it: right after its marker is made and before its text is
// written, say, or with FlatGeobuf's working file still there) in a process of its own, then
// followed by each of the runs that clean up after such an end: opening the data set, exporting
// another data set into its folder, and the recovery at start. Whatever the step, the folder then
// holds the whole of A or the whole of B, byte for byte, and nothing of the export is left behind.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDirIterator>
#include <QFileInfo>
#include <QProcess>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>

#include "inputs_test_util.h"

namespace terrakit::test {
namespace {

constexpr int kEndedAtStep = 86;

struct Format {
  const char* driver;
  const char* target;
};
// FlatGeobuf builds its index from a working file beside the target, which it removes again.
const Format kFormats[] = {
    {"ESRI Shapefile", "out.shp"}, {"GPKG", "out.gpkg"}, {"FlatGeobuf", "out.fgb"}};

struct Trigger {
  const char* name;
  std::function<void(const QString& folder, const QString& target)> run;
};

const Trigger kTriggers[] = {
    {"opening the data set",
     [](const QString&, const QString& target) {
       mivo_free_string(mivo_list_layers(str(target).c_str()));
     }},
    {"an export into the folder",
     [](const QString& folder, const QString&) {
       const std::string fc = triangles(1, "other");
       ASSERT_EQ(mivo_export_vector_str(fc.c_str(),
                                        str(folder + QStringLiteral("/other.geojson")).c_str(),
                                        "GeoJSON", "EPSG:4326"),
                 0);
     }},
    {"the recovery at start",
     [](const QString& folder, const QString&) {
       ASSERT_EQ(mivo_recover_exports(str(folder).c_str()), 0);
     }},
};

// The export of the collection in `fcFile` run by the helper, ended at `step` (0: never).
struct ChildRun {
  int exitCode = -1;
  long steps = -1;  // when it ran to its end
  int status = 1;
};

ChildRun runChild(const QString& fcFile, const QString& target, const char* driver, long step,
                  bool after) {
  QProcess p;
  p.start(QStringLiteral(MIVO_EXPORT_KILL_CHILD),
          {fcFile, target, QString::fromLatin1(driver), QString::number(step),
           after ? QStringLiteral("after") : QStringLiteral("before")});
  p.waitForFinished(-1);
  ChildRun run;
  run.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
  const QList<QByteArray> words = p.readAllStandardOutput().trimmed().split(' ');
  if (words.size() == 4 && words[0] == "steps") {
    run.steps = words[1].toLong();
    run.status = words[3].toInt();
  }
  return run;
}

// A file anywhere under the folder (hidden ones too, links not followed).
struct FileAt {
  QString rel;
  QByteArray bytes;
  ino_t inode = 0;
};

std::vector<FileAt> everyFile(const QString& folder) {
  std::vector<FileAt> out;
  QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QString p = it.next();
    struct stat st {};
    if (::lstat(str(p).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    out.push_back({QDir(folder).relativeFilePath(p), readAll(p), st.st_ino});
  }
  std::sort(out.begin(), out.end(), [](const FileAt& a, const FileAt& b) { return a.rel < b.rel; });
  return out;
}

// Everything in the folder besides the data set and the trigger's own export.
QStringList strays(const QString& folder) {
  QStringList out;
  for (const QString& name : QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System |
                                                    QDir::NoDotAndDotDot))
    if (!name.startsWith(QStringLiteral("out.")) && name != QStringLiteral("other.geojson"))
      out << name;
  return out;
}

// The new set as the killed export had made it: for every name a finished export leaves, the
// one file of that name anywhere under the folder that is not one of A's files nor among the
// old files moved aside. Nothing when the export had not written all of it.
std::optional<Files> newSetOf(const std::vector<FileAt>& files, const std::set<ino_t>& oldInodes,
                              const QStringList& names) {
  Files out;
  for (const QString& name : names) {
    int found = 0;
    for (const FileAt& f : files) {
      if (QFileInfo(f.rel).fileName() != name || oldInodes.count(f.inode) ||
          f.rel.contains(QStringLiteral(".replaced/")))
        continue;
      ++found;
      out[name] = f.bytes;
    }
    if (found != 1) return std::nullopt;
  }
  return out;
}

struct Prepared {
  QString fcFile;
  QStringList newNames;  // the files a finished export leaves
  long steps = 0;        // file-system steps of a finished export
};

// Writes data set A with the engine, 20 features.
void writeOldSet(const QString& target, const char* driver) {
  const std::string a = triangles(20, "A");
  ASSERT_EQ(mivo_export_vector_str(a.c_str(), str(target).c_str(), driver, "EPSG:4326"), 0);
}

// One uninterrupted export of B over A shows how many steps an export takes and what it leaves.
Prepared prepare(const QTemporaryDir& work, const Format& f) {
  Prepared p;
  p.fcFile = work.filePath(QStringLiteral("b.geojson"));
  writeText(p.fcFile, QByteArray::fromStdString(triangles(7, "B")));
  const QString folder = work.filePath(QStringLiteral("reference"));
  QDir().mkpath(folder);
  const QString target = folder + u'/' + QLatin1String(f.target);
  writeOldSet(target, f.driver);
  const ChildRun run = runChild(p.fcFile, target, f.driver, 0, false);
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.status, 0);
  p.steps = run.steps;
  for (const auto& [name, bytes] : dataSet(folder)) p.newNames << name;
  Record r = load(str(target));
  EXPECT_TRUE(r && r->feature_count == 7u);
  EXPECT_EQ(strays(folder), QStringList());
  return p;
}

// The folder after an export of B over A ended at `step`, as the next run finds it.
struct Killed {
  QString target;
  Files oldSet;
  std::set<ino_t> oldInodes;
  std::vector<FileAt> atKill;
  std::optional<Files> newSet;
  bool swapListed = false;  // the staging record of the swap was there at the end
};

struct KillPoint {
  long step;
  bool after;
};

// Ends an export of B over A at each of `points`, in a folder of its own for each (the exports
// run side by side), and notes what each left.
void killAtEach(const Format& f, const Prepared& p, const std::vector<KillPoint>& points,
                std::vector<std::unique_ptr<QTemporaryDir>>& dirs, std::vector<Killed>& out) {
  std::vector<std::unique_ptr<QProcess>> children;
  for (const KillPoint& point : points) {
    const QTemporaryDir& dir = *dirs.emplace_back(std::make_unique<QTemporaryDir>());
    Killed& k = out.emplace_back();
    k.target = dir.filePath(QLatin1String(f.target));
    writeOldSet(k.target, f.driver);
    k.oldSet = dataSet(dir.path());
    for (const FileAt& file : everyFile(dir.path())) k.oldInodes.insert(file.inode);
    auto& child = children.emplace_back(std::make_unique<QProcess>());
    child->start(QStringLiteral(MIVO_EXPORT_KILL_CHILD),
                 {p.fcFile, k.target, QString::fromLatin1(f.driver), QString::number(point.step),
                  point.after ? QStringLiteral("after") : QStringLiteral("before")});
  }
  for (size_t i = 0; i < points.size(); ++i) {
    children[i]->waitForFinished(-1);
    EXPECT_EQ(children[i]->exitCode(), kEndedAtStep);
    Killed& k = out[i];
    k.atKill = everyFile(dirs[i]->path());
    k.newSet = newSetOf(k.atKill, k.oldInodes, p.newNames);
    for (const FileAt& file : k.atKill)
      if (QFileInfo(file.rel).fileName() == QStringLiteral(".incoming")) k.swapListed = true;
  }
}

std::string stepName(long step, bool after) {
  return (after ? "after step " : "before step ") + std::to_string(step);
}

TEST(ExportKill, EveryKillPointLeavesTheWholeOldOrTheWholeNewSet) {
  int runs = 0;
  int lost = 0;
  for (const Format& f : kFormats) {
    QTemporaryDir work;
    const Prepared p = prepare(work, f);
    ASSERT_GT(p.steps, 0);
    for (long step = 1; step <= p.steps; ++step) {
      std::vector<KillPoint> points;
      for (const bool after : {false, true})
        for (size_t t = 0; t < std::size(kTriggers); ++t) points.push_back({step, after});
      std::vector<std::unique_ptr<QTemporaryDir>> dirs;
      std::vector<Killed> killed;
      killAtEach(f, p, points, dirs, killed);
      for (size_t i = 0; i < points.size(); ++i) {
        const Trigger& trigger = kTriggers[i % std::size(kTriggers)];
        SCOPED_TRACE(std::string(f.driver) + ", " + stepName(step, points[i].after) + " of " +
                     std::to_string(p.steps) + ", then " + trigger.name);
        ++runs;
        const Killed& k = killed[i];
        const QString folder = dirs[i]->path();
        trigger.run(folder, k.target);
        const Files now = dataSet(folder);
        const bool whole = now == k.oldSet || (k.newSet && now == *k.newSet);
        if (!whole) ++lost;
        EXPECT_TRUE(whole) << "the folder holds " << now.size() << " files of the data set";
        EXPECT_EQ(strays(folder), QStringList());
        if (whole && now != k.oldSet) {
          Record r = load(str(k.target));
          EXPECT_TRUE(r && r->feature_count == 7u);
        }
      }
    }
  }
  std::printf("kill points: %d, with the data set lost or mixed: %d\n", runs, lost);
}

// The user puts a data set C of their own in place after the kill (from a backup, or written by
// another program) and then opens it, exports beside it or starts the workbench: C stays as the
// user put it, and the old set A, unless the export had finished, is still there to be found.
struct UserAction {
  const char* name;
  std::function<void(const QString& from, const QString& to)> put;
};

const UserAction kUserActions[] = {
    {"writes C over the names",
     [](const QString& from, const QString& to) { writeText(to, readAll(from)); }},
    {"moves C in",
     [](const QString& from, const QString& to) { ::rename(str(from).c_str(), str(to).c_str()); }},
};

TEST(ExportKill, TheUsersOwnFilesPutInPlaceAfterTheKillSurvive) {
  const Format& f = kFormats[0];
  QTemporaryDir work;
  const Prepared p = prepare(work, f);
  const std::string c = triangles(5, "C");
  for (long step = 1; step <= p.steps; ++step) {
    // Each step with each action, the three runs that find the folder taking turns.
    const std::vector<KillPoint> points(std::size(kUserActions), KillPoint{step, true});
    std::vector<std::unique_ptr<QTemporaryDir>> dirs;
    std::vector<Killed> killed;
    killAtEach(f, p, points, dirs, killed);
    for (size_t i = 0; i < points.size(); ++i) {
      const UserAction& action = kUserActions[i];
      const Trigger& trigger = kTriggers[(size_t(step) + i) % std::size(kTriggers)];
      SCOPED_TRACE(std::string(f.driver) + ", " + stepName(step, true) + ", the user " +
                   action.name + ", then " + trigger.name);
      const Killed& k = killed[i];
      const QTemporaryDir& dir = *dirs[i];
      QTemporaryDir backup;
      const QString own = backup.filePath(QLatin1String(f.target));
      ASSERT_EQ(mivo_export_vector_str(c.c_str(), str(own).c_str(), f.driver, "EPSG:4326"), 0);
      const Files userSet = dataSet(backup.path());
      for (const auto& [name, bytes] : userSet)
        action.put(backup.filePath(name), dir.filePath(name));
      trigger.run(dir.path(), k.target);
      EXPECT_EQ(dataSet(dir.path()), userSet);
      // The files of A that the unfinished swap had moved aside are still in the folder, in a
      // folder kept under a visible name, with a note that names the data set.
      const std::vector<FileAt> after = everyFile(dir.path());
      bool anyAside = false;
      for (const FileAt& moved : k.atKill) {
        if (!k.swapListed || !moved.rel.contains(QStringLiteral(".replaced/"))) continue;
        anyAside = true;
        bool found = false;
        for (const FileAt& file : after) found = found || file.bytes == moved.bytes;
        EXPECT_TRUE(found) << "A's " << str(moved.rel) << " is gone";
      }
      if (anyAside) {
        const QStringList kept = QDir(dir.path())
                                     .entryList({QStringLiteral("导出中断-保留的文件-*")},
                                                QDir::Dirs | QDir::NoDotAndDotDot);
        EXPECT_EQ(kept.size(), 1);
        if (kept.size() == 1) {
          EXPECT_TRUE(
              readAll(dir.filePath(kept[0] + QStringLiteral("/说明.txt"))).contains(f.target));
        }
      }
    }
  }
}

// An export whose process ended in the middle of its swap, with its staging folder still locked
// (as by an export of another process that is still running): every run leaves it alone; once
// the lock goes, the next run puts the old set back.
TEST(ExportKill, ALockedSwapIsLeftAloneUntilItsLockGoes) {
  const Format& f = kFormats[0];
  QTemporaryDir work;
  const Prepared p = prepare(work, f);
  for (long step = 1; step <= p.steps; ++step) {
    std::vector<std::unique_ptr<QTemporaryDir>> dirs;
    std::vector<Killed> killed;
    killAtEach(f, p, {{step, true}}, dirs, killed);
    const QTemporaryDir& dir = *dirs[0];
    const Killed& k = killed[0];
    // The first step that leaves A's files moved aside and none of B's moved in yet.
    if (!k.swapListed || dataSet(dir.path()).size() == k.oldSet.size()) continue;
    const QStringList staging = QDir(dir.path())
                                    .entryList({QStringLiteral(".mivo-export-*")},
                                               QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot);
    ASSERT_EQ(staging.size(), 1);
    const int held = ::open(str(dir.filePath(staging[0])).c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    const std::vector<FileAt> before = everyFile(dir.path());
    for (const Trigger& trigger : kTriggers) {
      SCOPED_TRACE(trigger.name);
      trigger.run(dir.path(), k.target);
      std::vector<FileAt> now = everyFile(dir.path());
      std::erase_if(now,
                    [](const FileAt& file) { return file.rel == QStringLiteral("other.geojson"); });
      ASSERT_EQ(now.size(), before.size());
      for (size_t i = 0; i < now.size(); ++i) EXPECT_EQ(now[i].rel, before[i].rel);
    }
    ::close(held);
    ASSERT_EQ(mivo_recover_exports(str(dir.path()).c_str()), 0);
    EXPECT_EQ(dataSet(dir.path()), k.oldSet);
    return;
  }
  FAIL() << "no step left the old set moved aside";
}

// Two processes exporting into one target at the same moment: one whole set stays, never a mix.
TEST(ExportKill, TwoProcessesExportingIntoOneTargetLeaveOneWholeSet) {
  QTemporaryDir dir;
  const QString target = dir.filePath(QStringLiteral("out.shp"));
  writeOldSet(target, "ESRI Shapefile");
  const QString three = dir.filePath(QStringLiteral("three.json"));
  const QString five = dir.filePath(QStringLiteral("five.json"));
  writeText(three, QByteArray::fromStdString(triangles(3, "three")));
  writeText(five, QByteArray::fromStdString(triangles(5, "five")));
  for (int round = 0; round < 6; ++round) {
    SCOPED_TRACE(round);
    QProcess a;
    QProcess b;
    const QStringList tail = {target, QStringLiteral("ESRI Shapefile"), QStringLiteral("0"),
                              QStringLiteral("before")};
    a.start(QStringLiteral(MIVO_EXPORT_KILL_CHILD), QStringList{three} + tail);
    b.start(QStringLiteral(MIVO_EXPORT_KILL_CHILD), QStringList{five} + tail);
    a.waitForFinished(-1);
    b.waitForFinished(-1);
    EXPECT_TRUE(a.readAllStandardOutput().contains("status 0") ||
                b.readAllStandardOutput().contains("status 0"));
    Record r = load(str(target));
    ASSERT_TRUE(r);
    const Json attrs = attrsOf(*r)["attrs"];
    ASSERT_TRUE(r->feature_count == 3 || r->feature_count == 5);
    ASSERT_EQ(attrs.size(), r->feature_count);
    for (const Json& row : attrs) EXPECT_EQ(row["tag"], r->feature_count == 3 ? "three" : "five");
    QStringList left = strays(dir.path());
    left.removeAll(QStringLiteral("three.json"));
    left.removeAll(QStringLiteral("five.json"));
    EXPECT_EQ(left, QStringList());
  }
}

}  // namespace
}  // namespace terrakit::test
