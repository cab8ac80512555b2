// The assistant's file scan over a large tree: 100,000 files in 1,111 folders (three levels of
// ten folders under the root, 90 files in each folder and 100 in the root), 80 % of them with a
// GIS extension. The tree is written once into a cache folder, by default
// <temp>/terrakit-bench-scan, or the folder named by TERRAKIT_BENCH_DATA; a first walk warms
// the system's caches before anything is timed.
//
// Times what the user waits for: the whole walk with an exact count, and the walk that stops
// at the first 300 matches (the default scan limit), each with its result turned into the
// tool's JSON. Prints the best runs, e.g.
//   scan count_all 100000 files 0.20 s
//   scan first 300 3.0 ms
// Goal: at most 0.3 s and 10 ms with a warm cache.
#include <benchmark/benchmark.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "core/json.h"
#include "features/agent_tools/gis_file_scanner.h"

namespace {

constexpr int kFanOut = 10;
constexpr int kFilesPerFolder = 90;
constexpr int kRootFiles = 100;
constexpr int kTotalFiles = 100000;

const char* const kExtensions[] = {".shp", ".gpkg", ".tif", ".geojson", ".kml",
                                   ".csv", ".dxf",  ".gpx", ".txt",     ".dbf"};

double bestAll = 0, bestFirst = 0;
int countedAll = 0;

QString dataDir() {
  const QByteArray env = qgetenv("TERRAKIT_BENCH_DATA");
  return env.isEmpty() ? QDir::tempPath() + QStringLiteral("/terrakit-bench-scan")
                       : QString::fromLocal8Bit(env);
}

QString treeRoot() { return dataDir() + QStringLiteral("/scan_tree"); }

void writeFiles(const QString& folder, int count) {
  for (int i = 0; i < count; ++i) {
    QFile f(folder + QStringLiteral("/file_%1%2").arg(i).arg(kExtensions[i % 10]));
    if (!f.open(QIODevice::WriteOnly)) std::abort();
  }
}

void writeFolder(const QString& folder, int depth) {
  QDir().mkpath(folder);
  writeFiles(folder, depth == 0 ? kRootFiles : kFilesPerFolder);
  if (depth == 3) return;
  for (int i = 0; i < kFanOut; ++i)
    writeFolder(folder + QStringLiteral("/dir_%1").arg(i), depth + 1);
}

// Written under a temporary name and renamed, so an interrupted run leaves no half tree.
void writeTree() {
  if (QFileInfo(treeRoot()).isDir()) return;
  std::fprintf(stderr, "writing %s ...\n", qPrintable(treeRoot()));
  const QString part = dataDir() + QStringLiteral("/scan_tree.part");
  QDir(part).removeRecursively();
  writeFolder(part, 0);
  if (!QDir().rename(part, treeRoot())) std::abort();
}

void keepBest(double& best, double s) { best = best == 0 ? s : std::min(best, s); }

// One scan as the tool runs it, its answer included.
int scanOnce(bool countAll) {
  terrakit::GisScanOptions options;
  options.countAll = countAll;
  options.cap = 300;
  const terrakit::GisFileScanResult r = terrakit::GisFileScanner().scanNow(treeRoot(), options);
  terrakit::Json files = terrakit::Json::array();
  for (const terrakit::GisScannedFile& f : r.files) files.push_back(f.toJson());
  benchmark::DoNotOptimize(files.dump());
  return r.count;
}

void scan(benchmark::State& state, bool countAll) {
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    const int count = scanOnce(countAll);
    const double s =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.SetIterationTime(s);
    if (countAll) {
      countedAll = count;
      keepBest(bestAll, s);
    } else {
      keepBest(bestFirst, s);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  writeTree();
  // Warm the caches: the goal is for a tree the system has seen.
  scanOnce(true);
  benchmark::RegisterBenchmark("ScanCountAll", [](benchmark::State& s) { scan(s, true); })
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond)
      ->Iterations(5);
  benchmark::RegisterBenchmark("ScanFirst300", [](benchmark::State& s) { scan(s, false); })
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond)
      ->Iterations(50);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();

  std::printf("\nscan count_all %d files %.2f s\n", kTotalFiles, bestAll);
  std::printf("scan first 300 %.1f ms\n", bestFirst * 1e3);
  std::printf("(best runs, warm cache, %d GIS files counted; goal <= 0.3 s and <= 10 ms)\n",
              countedAll);
  return 0;
}
