// In a folder that other accounts can write to (group-writable, without the sticky bit), any of
// them can exchange an export's hidden staging folder with a link to a folder of the user's
// elsewhere (their home, say) at any moment. Here the test plays that account: between two
// file-system steps of an export, or of the recovery after an export ended abruptly, the
// staging folder is exchanged with a link to a second folder (see export_kill_child). Whatever
// the step, nothing in the second folder changes, not even the status of its entries, and the
// user's folder holds the whole old or the whole new data set.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QDirIterator>
#include <QProcess>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <vector>

#include "inputs_test_util.h"

namespace terrakit::test {
namespace {

struct Format {
  const char* driver;
  const char* target;
};
const Format kFormats[] = {{"ESRI Shapefile", "out.shp"}, {"GPKG", "out.gpkg"}};

// The second folder: files of the data set's names (a write through the link would land on
// them), others, and a folder.
const Files kElsewhere = {{"out.shp", "home shp"},   {"out.dbf", "home dbf"},
                          {"out.shx", "home shx"},   {"out.gpkg", "home gpkg"},
                          {"thesis.docx", "thesis"}, {"sub/notes.txt", "notes"}};

// Inode, mode and status change time of `path`, its link not followed.
QByteArray statusOf(const QString& path) {
  struct stat st {};
  if (::lstat(str(path).c_str(), &st) != 0) return "missing";
  return QByteArray::number(quint64(st.st_ino)) + ' ' + QByteArray::number(st.st_mode, 8) + ' ' +
         QByteArray::number(qint64(st.st_ctim.tv_sec)) + '.' +
         QByteArray::number(qint64(st.st_ctim.tv_nsec));
}

// Every entry under the folder and the folder itself with its status, and files with their
// bytes: a write, a rename, a removal or a new entry anywhere shows.
Files everything(const QString& folder) {
  Files out{{QStringLiteral("."), statusOf(folder)}};
  QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                  QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QString p = it.next();
    const QFileInfo info(p);
    out[QDir(folder).relativeFilePath(p)] =
        statusOf(p) + (info.isFile() && !info.isSymLink() ? ' ' + readAll(p) : QByteArray());
  }
  return out;
}

// One run of the helper program; its arguments as export_kill_child takes them.
struct ChildRun {
  int exitCode = -1;
  long steps = -1;
  int status = 1;
};

// Runs the helper once for each argument list, a few dozen side by side, and waits for all.
std::vector<ChildRun> runAll(const std::vector<QStringList>& argLists) {
  std::vector<ChildRun> out;
  for (size_t first = 0; first < argLists.size(); first += 32) {
    std::vector<std::unique_ptr<QProcess>> children;
    for (size_t i = first; i < std::min(argLists.size(), first + 32); ++i) {
      children.push_back(std::make_unique<QProcess>());
      children.back()->start(QStringLiteral(MIVO_EXPORT_KILL_CHILD), argLists[i]);
    }
    for (auto& p : children) {
      p->waitForFinished(-1);
      ChildRun& run = out.emplace_back();
      run.exitCode = p->exitStatus() == QProcess::NormalExit ? p->exitCode() : -1;
      const QList<QByteArray> words = p->readAllStandardOutput().trimmed().split(' ');
      if (words.size() == 4 && words[0] == "steps") {
        run.steps = words[1].toLong();
        run.status = words[3].toInt();
      }
    }
  }
  return out;
}

void writeOldSet(const QString& target, const char* driver) {
  const std::string a = triangles(20, "A");
  ASSERT_EQ(mivo_export_vector_str(a.c_str(), str(target).c_str(), driver, "EPSG:4326"), 0);
}

// The user's folder with data set A, and the second folder.
struct Scene {
  std::unique_ptr<QTemporaryDir> folder = std::make_unique<QTemporaryDir>();
  std::unique_ptr<QTemporaryDir> elsewhere = std::make_unique<QTemporaryDir>();
  QString target;
  Files oldSet;
  Files elsewhereBefore;
};

Scene makeScene(const Format& f) {
  Scene s;
  s.target = s.folder->filePath(QLatin1String(f.target));
  writeOldSet(s.target, f.driver);
  s.oldSet = dataSet(s.folder->path());
  for (const auto& [rel, bytes] : kElsewhere) {
    QDir().mkpath(QFileInfo(s.elsewhere->filePath(rel)).path());
    writeText(s.elsewhere->filePath(rel), bytes);
  }
  s.elsewhereBefore = everything(s.elsewhere->path());
  return s;
}

QStringList exportArgs(const QString& fcFile, const Scene& s, const Format& f, long step,
                       bool after) {
  return {fcFile, s.target, QString::fromLatin1(f.driver), QString::number(step),
          after ? QStringLiteral("after") : QStringLiteral("before")};
}

QStringList swapAt(QStringList args, const Scene& s) {
  return args << QStringLiteral("swap") << s.elsewhere->path();
}

QStringList recoverArgs(const Scene& s, long step, bool after) {
  return {QStringLiteral("-"), s.folder->path(), QStringLiteral("recover"), QString::number(step),
          after ? QStringLiteral("after") : QStringLiteral("before")};
}

// The second folder as it was, and the whole old set or the whole new one (B, seven features,
// under the names a finished export leaves) in the user's folder.
void expectNothingElsewhereAndOneWholeSet(const Scene& s, const QStringList& newNames) {
  EXPECT_EQ(everything(s.elsewhere->path()), s.elsewhereBefore);
  const Files now = dataSet(s.folder->path());
  if (now == s.oldSet) return;
  QStringList names;
  for (const auto& [name, bytes] : now) names << name;
  EXPECT_EQ(names, newNames) << "neither the old set nor the new one";
  Record r = load(str(s.target));
  EXPECT_TRUE(r && r->feature_count == 7u);
}

// An export's steps, and the names of the set it leaves, from one uninterrupted run.
struct Reference {
  QString fcFile;
  long steps = 0;
  QStringList newNames;
};

Reference reference(const QTemporaryDir& work, const Format& f) {
  Reference ref;
  ref.fcFile = work.filePath(QStringLiteral("b.geojson"));
  writeText(ref.fcFile, QByteArray::fromStdString(triangles(7, "B")));
  const Scene s = makeScene(f);
  const ChildRun run = runAll({exportArgs(ref.fcFile, s, f, 0, false)})[0];
  EXPECT_EQ(run.status, 0);
  ref.steps = run.steps;
  for (const auto& [name, bytes] : dataSet(s.folder->path())) ref.newNames << name;
  return ref;
}

std::string stepName(long step, bool after) {
  return (after ? "after step " : "before step ") + std::to_string(step);
}

struct SwapPoint {
  long step;
  bool after;
};

// A point between each two of `steps` steps, and before the first and after the last.
std::vector<SwapPoint> between(long steps) {
  std::vector<SwapPoint> out;
  for (long step = 1; step <= steps; ++step) out.push_back({step, false});
  if (steps > 0) out.push_back({steps, true});
  return out;
}

TEST(ExportSwap, TheExportWritesAndMovesOnlyInItsOwnFolders) {
  for (const Format& f : kFormats) {
    QTemporaryDir work;
    const Reference ref = reference(work, f);
    ASSERT_GT(ref.steps, 0);
    std::vector<SwapPoint> points;
    std::vector<Scene> scenes;
    std::vector<QStringList> args;
    for (const SwapPoint& point : between(ref.steps)) {
      points.push_back(point);
      scenes.push_back(makeScene(f));
      args.push_back(
          swapAt(exportArgs(ref.fcFile, scenes.back(), f, point.step, point.after), scenes.back()));
    }
    const std::vector<ChildRun> runs = runAll(args);
    for (size_t i = 0; i < runs.size(); ++i) {
      SCOPED_TRACE(std::string(f.driver) + ", swapped " +
                   stepName(points[i].step, points[i].after) + " of " + std::to_string(ref.steps));
      const Scene& s = scenes[i];
      ASSERT_EQ(runs[i].exitCode, 0);
      if (runs[i].status == 0) {
        Record r = load(str(s.target));
        EXPECT_TRUE(r && r->feature_count == 7u);
      } else {
        EXPECT_EQ(dataSet(s.folder->path()), s.oldSet);
      }
      expectNothingElsewhereAndOneWholeSet(s, ref.newNames);
      // Nor does a later recovery of the folder follow the link.
      ASSERT_EQ(mivo_recover_exports(str(s.folder->path()).c_str()), 0);
      expectNothingElsewhereAndOneWholeSet(s, ref.newNames);
    }
  }
}

// The recovery after an export ended at each of its steps, swapped at each of its own steps.
TEST(ExportSwap, TheRecoveryMovesAndRemovesOnlyInItsOwnFolders) {
  const Format& f = kFormats[0];
  QTemporaryDir work;
  const Reference ref = reference(work, f);
  ASSERT_GT(ref.steps, 0);
  // How many steps the recovery takes after an export ended at each of its steps.
  std::vector<Scene> probes;
  std::vector<QStringList> kills, recoveries;
  for (long killed = 1; killed <= ref.steps; ++killed) {
    probes.push_back(makeScene(f));
    kills.push_back(exportArgs(ref.fcFile, probes.back(), f, killed, true));
    recoveries.push_back(recoverArgs(probes.back(), 0, false));
  }
  for (const ChildRun& run : runAll(kills)) ASSERT_EQ(run.exitCode, 86);
  const std::vector<ChildRun> probed = runAll(recoveries);

  struct Point {
    long killed;
    SwapPoint swap;
    long steps;
  };
  std::vector<Point> points;
  std::vector<Scene> scenes;
  kills.clear();
  recoveries.clear();
  for (long killed = 1; killed <= ref.steps; ++killed) {
    const long steps = probed[size_t(killed - 1)].steps;
    for (const SwapPoint& point : between(steps)) {
      points.push_back({killed, point, steps});
      scenes.push_back(makeScene(f));
      kills.push_back(exportArgs(ref.fcFile, scenes.back(), f, killed, true));
      recoveries.push_back(
          swapAt(recoverArgs(scenes.back(), point.step, point.after), scenes.back()));
    }
  }
  for (const ChildRun& run : runAll(kills)) ASSERT_EQ(run.exitCode, 86);
  const std::vector<ChildRun> runs = runAll(recoveries);
  for (size_t i = 0; i < runs.size(); ++i) {
    const Point& p = points[i];
    SCOPED_TRACE("export ended " + stepName(p.killed, true) + ", recovery swapped " +
                 stepName(p.swap.step, p.swap.after) + " of " + std::to_string(p.steps));
    ASSERT_EQ(runs[i].exitCode, 0);
    EXPECT_EQ(runs[i].status, 0);
    expectNothingElsewhereAndOneWholeSet(scenes[i], ref.newNames);
  }
  std::printf("recoveries swapped: %zu\n", runs.size());
}

}  // namespace
}  // namespace terrakit::test
