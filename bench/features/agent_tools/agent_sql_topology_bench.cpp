// The assistant's file tools over a large polygon file: the topology benchmark's 100,000 stands
// (a 400 x 250 grid of 10 m stands with 20 planted gaps and 20 overlaps) as a GeoPackage with
// a group number per stand. Each step runs as the model calls it, through the tool registry,
// waited for on the event loop as the UI thread would:
// - detect_topology_file: the file read and the four checks on the background worker;
// - sql_register_file: the file read, written as GeoJSON and taken as a session table;
// - sql_query with a GROUP BY and sum(ST_Area(geom)) over the registered table.
// The data set is written once into a cache folder, by default <temp>/terrakit-bench-vector,
// or the folder named by TERRAKIT_BENCH_DATA. Prints the best runs, e.g.
//   topology file 14.0 s
//   register 4.0 s
//   group by 0.6 s
// Goal on 2 cores: at most 25 s, 8 s and 2 s.
#include <benchmark/benchmark.h>
#include <gdal.h>
#include <ogr_api.h>
#include <ogr_srs_api.h>

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QFutureWatcher>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <utility>

#include "core/agent/agent_session_state.h"
#include "core/agent/agent_tool.h"
#include "core/agent/tool_registry.h"
#include "features/agent_tools/spatial_sql_tools.h"
#include "features/agent_tools/topology_tools.h"
#include "features/map_ops/headless_file_worker.h"
#include "ogr_polygons.h"
#include "topology_stands.h"

namespace {

using terrakit::Json;
using terrakit::ToolContext;
using terrakit::ToolExecutionStatus;
using terrakit::ToolResult;
using Stands = terrakit::bench::TopologyStands;

constexpr int kStands = Stands::kCols * Stands::kRows;
constexpr int kGroups = 100;

double bestTopology = 0, bestRegister = 0, bestGroupBy = 0;

QString dataDir() {
  const QByteArray env = qgetenv("TERRAKIT_BENCH_DATA");
  return env.isEmpty() ? QDir::tempPath() + QStringLiteral("/terrakit-bench-vector")
                       : QString::fromLocal8Bit(env);
}

QString dataPath() { return dataDir() + QStringLiteral("/topology_stands.gpkg"); }

void keepBest(double& best, double s) { best = best == 0 ? s : std::min(best, s); }

// The stands with an id and a group number, written under a temporary name and renamed, so an
// interrupted run leaves no half file.
void writeDataSet() {
  const QString path = dataPath();
  if (QFileInfo::exists(path)) return;
  QDir().mkpath(dataDir());
  std::fprintf(stderr, "writing %s ...\n", qPrintable(path));
  const QString part = dataDir() + QStringLiteral("/topology_stands.part.gpkg");
  QFile::remove(part);
  GDALAllRegister();
  GDALDatasetH ds = GDALCreate(GDALGetDriverByName("GPKG"), part.toUtf8().constData(), 0, 0, 0,
                               GDT_Unknown, nullptr);
  if (!ds) std::abort();
  OGRSpatialReferenceH srs = OSRNewSpatialReference(nullptr);
  OSRImportFromEPSG(srs, 4326);
  OSRSetAxisMappingStrategy(srs, OAMS_TRADITIONAL_GIS_ORDER);
  OGRLayerH layer = GDALDatasetCreateLayer(ds, "stands", srs, wkbPolygon, nullptr);
  OSRRelease(srs);
  for (const char* field : {"id", "grp"}) {
    OGRFieldDefnH f = OGR_Fld_Create(field, OFTInteger);
    OGR_L_CreateField(layer, f, TRUE);
    OGR_Fld_Destroy(f);
  }
  GDALDatasetStartTransaction(ds, TRUE);
  const Stands& stands = terrakit::bench::topologyStands();
  qsizetype vertex = 0;
  for (int i = 0; i < kStands; ++i) {
    OGRFeatureH feature = OGR_F_Create(OGR_L_GetLayerDefn(layer));
    OGR_F_SetFieldInteger(feature, 0, i);
    OGR_F_SetFieldInteger(feature, 1, i % kGroups);
    const quint32 count = stands.ringCounts[i];
    terrakit::bench::writeRingFeature(layer, feature, stands.xy.constData() + 2 * vertex, count);
    vertex += count;
  }
  GDALDatasetCommitTransaction(ds);
  GDALClose(ds);
  if (!QFile::rename(part, path)) std::abort();
}

// One session for the whole run; the file is granted for every call as an approved card would.
ToolContext& context() {
  static ToolContext c = [] {
    ToolContext out;
    out.session = std::make_shared<terrakit::AgentSessionState>(QStringLiteral("bench-session"));
    out.approvedPathGrants = {
        terrakit::RequiredPathGrant::of(dataPath(), terrakit::PathPermission::readFile)};
    return out;
  }();
  return c;
}

terrakit::ToolRegistry& registry() {
  static terrakit::ToolRegistry r = terrakit::buildDefaultToolRegistry();
  return r;
}

// The call as the registry runs it, the calling thread sleeping in its event loop meanwhile.
ToolResult call(const char* tool, const Json& args, double& seconds) {
  const auto t0 = std::chrono::steady_clock::now();
  QFuture<ToolResult> f = registry().dispatch(QString::fromUtf8(tool), args, context());
  QEventLoop loop;
  QFutureWatcher<ToolResult> watcher;
  QObject::connect(&watcher, &QFutureWatcherBase::finished, &loop, &QEventLoop::quit);
  watcher.setFuture(f);
  if (!f.isFinished()) loop.exec();
  seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  return f.result();
}

void timedCall(benchmark::State& state, const char* tool, const Json& args, double& best,
               ToolExecutionStatus expected = ToolExecutionStatus::success) {
  for (auto _ : state) {
    double s = 0;
    const ToolResult r = call(tool, args, s);
    if (r.status != expected) {
      state.SkipWithError(r.summary.toStdString().c_str());
      return;
    }
    state.SetIterationTime(s);
    keepBest(best, s);
  }
}

void topologyFile(benchmark::State& state) {
  timedCall(state, "detect_topology_file", Json{{"path", dataPath().toStdString()}}, bestTopology);
}

void registerFile(benchmark::State& state) {
  timedCall(state, "sql_register_file",
            Json{{"path", dataPath().toStdString()}, {"table", "stands"}}, bestRegister);
}

void groupBy(benchmark::State& state) {
  double s = 0;
  if (call("sql_list_tables", Json::object(), s).status != ToolExecutionStatus::success) {
    const ToolResult r =
        call("sql_register_file", Json{{"path", dataPath().toStdString()}, {"table", "stands"}}, s);
    if (r.status != ToolExecutionStatus::success) {
      state.SkipWithError(r.summary.toStdString().c_str());
      return;
    }
  }
  timedCall(state, "sql_query",
            Json{{"sql",
                  "SELECT grp, count(*) AS n, sum(ST_Area(geom)) AS area FROM stands "
                  "GROUP BY grp ORDER BY grp"}},
            bestGroupBy);
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);  // the engine binding finds libmivo beside the program
  terrakit::installHeadlessFileWorker();
  terrakit::provideSpatialSqlTools();
  terrakit::provideTopologyTools();
  writeDataSet();
  using Body = void (*)(benchmark::State&);
  const std::pair<const char*, Body> benches[] = {{"agent/detect_topology_file", topologyFile},
                                                  {"agent/sql_register_file", registerFile},
                                                  {"agent/group_by", groupBy}};
  for (const auto& [name, fn] : benches)
    benchmark::RegisterBenchmark(name, fn)
        ->Unit(benchmark::kMillisecond)
        ->UseManualTime()
        ->Iterations(3);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::printf("\ntopology file %.1f s\nregister %.1f s\ngroup by %.1f s\n", bestTopology,
              bestRegister, bestGroupBy);
  std::printf("goal on 2 cores: topology file <= 25 s, register <= 8 s, group by <= 2 s\n");
  return 0;
}
