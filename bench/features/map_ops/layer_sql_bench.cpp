// The assistant's spatial SQL over the loading benchmark's layer g: 200,000 rings of 50
// vertices 0.01° apart (polygon_layers.h), packed as the loader packs it, in a 1280 × 720 map
// view. Every line runs the hub call the SQL tools run, from the loaded layer to the rows it
// hands back for showing:
//   register  the first query after the layer changed: the layer registered as the table g,
//             then `SELECT ogc_fid FROM g LIMIT 1`
//   count     `SELECT count(*) FROM g` on the registered table
//   window    the rows of g whose extent meets a 0.25° window (under the App's 1,000 rows), by
//             a scan of every geometry
// beside the same two statements in plain SQLite with SpatiaLite on the same rings in a
// SpatiaLite file written by GDAL (the file opened once, then each statement stepped to its
// end), and the UI stall, the longest gap between two ticks of a 10 ms timer on the UI thread.
//
// Prints, after the Google Benchmark table, medians of three runs taken in turn:
//   sql register g 1.20 s (UI stall 0.03 s)
//   sql count g 0.05 s (SQLite + SpatiaLite on the file 0.04 s)
//   sql window g 0.40 s (SQLite + SpatiaLite on the file 0.35 s), 676 rows (file 676)
// Goals (8 cores): register at most 3 s, each query at most twice the file's, count at most 1 s.
// TERRAKIT_BENCH_FEATURES=n uses the first n rings instead (a loaded machine);
// TERRAKIT_BENCH_DATA names the folder for the SpatiaLite file (default: the temporary folder).
#include <gdal.h>
#include <ogr_api.h>
#include <ogr_srs_api.h>
#include <sqlite3.h>
// SpatiaLite's header after SQLite's own.
#include <spatialite.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "core/agent/agent_cancellation.h"
#include "features/map_ops/map_ops_bench_support.h"
#include "ogr_polygons.h"

namespace {

using namespace terrakit;
using map_ops_bench::Clock;

const QString kCount = QStringLiteral("SELECT count(*) AS n FROM g");
const QString kWindow = QStringLiteral(
    "SELECT ogc_fid, code FROM g WHERE MbrIntersects(geom, BuildMbr(111.0, 22.5, "
    "111.25, 22.75))");

std::map<std::string, std::vector<double>> runs;

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

map_ops_bench::TimedRun<Json> timedQuery(MapViewState& map, const QString& sql) {
  return map_ops_bench::timeOnUiThread([&] {
    return map.industryOps().runLayerSqlCancellable(sql, AgentCancellationToken(), false);
  });
}

int rowsOf(const Json& result) { return result.value("returned_rows", -1); }

// --- the peer: SQLite with SpatiaLite on a file
// ---------------------------------------------------

QString filePath(int n) {
  const QByteArray env = qgetenv("TERRAKIT_BENCH_DATA");
  const QString dir = env.isEmpty() ? QDir::tempPath() + QStringLiteral("/terrakit-bench-vector")
                                    : QString::fromLocal8Bit(env);
  QDir().mkpath(dir);
  return dir + QStringLiteral("/g_sql_%1.sqlite").arg(n);
}

// The rings of g with their code, as a SpatiaLite table g (ogc_fid, code, geom).
void writeSpatialiteFile(const QString& path, int n) {
  if (QFileInfo::exists(path)) return;
  std::fprintf(stderr, "writing %s ...\n", qPrintable(path));
  GDALAllRegister();
  const QByteArray part = (path + QStringLiteral(".part.sqlite")).toUtf8();
  const char* dsOptions[] = {"SPATIALITE=YES", nullptr};
  GDALDatasetH ds = GDALCreate(GDALGetDriverByName("SQLite"), part.constData(), 0, 0, 0,
                               GDT_Unknown, const_cast<char**>(dsOptions));
  if (!ds) std::abort();
  OGRSpatialReferenceH srs = OSRNewSpatialReference(nullptr);
  OSRImportFromEPSG(srs, 4326);
  OSRSetAxisMappingStrategy(srs, OAMS_TRADITIONAL_GIS_ORDER);
  const char* layerOptions[] = {"GEOMETRY_NAME=geom", "FID=ogc_fid", nullptr};
  OGRLayerH layer =
      GDALDatasetCreateLayer(ds, "g", srs, wkbPolygon, const_cast<char**>(layerOptions));
  OSRRelease(srs);
  OGRFieldDefnH code = OGR_Fld_Create("code", OFTString);
  OGR_L_CreateField(layer, code, TRUE);
  OGR_Fld_Destroy(code);
  GDALDatasetStartTransaction(ds, TRUE);
  for (int i = 0; i < n; ++i) {
    OGRFeatureH feature = OGR_F_Create(OGR_L_GetLayerDefn(layer));
    OGR_F_SetFieldString(feature, 0, std::to_string(i % map_ops_bench::kCodes).c_str());
    terrakit::bench::writeRingFeature(layer, feature, map_ops_bench::kGGrid.ring(i));
  }
  GDALDatasetCommitTransaction(ds);
  GDALClose(ds);
  QFile::remove(path);
  QFile::rename(QString::fromUtf8(part), path);
}

struct FileRun {
  double seconds = 0;
  int rows = 0;
};

// Opens the file read-only with SpatiaLite, steps the statement to its end and closes.
FileRun fileQuery(const QString& path, const QString& sql) {
  FileRun out;
  const auto t0 = Clock::now();
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK)
    std::abort();
  void* cache = spatialite_alloc_connection();
  spatialite_init_ex(db, cache, 0);
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db, sql.toUtf8().constData(), -1, &st, nullptr) != SQLITE_OK) std::abort();
  while (sqlite3_step(st) == SQLITE_ROW) ++out.rows;
  sqlite3_finalize(st);
  sqlite3_close(db);
  spatialite_cleanup_ex(cache);
  out.seconds = std::chrono::duration<double>(Clock::now() - t0).count();
  return out;
}

// --- the runs
// -------------------------------------------------------------------------------------

int windowRows = -1;
int fileWindowRows = -1;

void BM_LayerSql(benchmark::State& state) {
  map_ops_bench::MapWithLayerG g(QStringLiteral("g"));
  MapViewState& map = g.map();
  const QString file = filePath(g.n);
  writeSpatialiteFile(file, g.n);
  for (auto _ : state) {
    map.industryOps()._sqlTableSignatures.clear();  // each run registers afresh
    const auto registered = timedQuery(map, QStringLiteral("SELECT ogc_fid FROM g LIMIT 1"));
    const auto count = timedQuery(map, kCount);
    const auto window = timedQuery(map, kWindow);
    const FileRun fileCount = fileQuery(file, kCount);
    const FileRun fileWindow = fileQuery(file, kWindow);
    for (const auto* r : {&registered, &count, &window})
      if (!r->result.value("ok", false) || r->result.value("timed_out", false))
        std::printf("failed: %s\n", r->result.dump().substr(0, 400).c_str());
    const Json* rows = jsonField(count.result, "rows");
    const int counted = rows && !rows->empty() ? (*rows)[0].value("n", -1) : -1;
    if (counted != g.n) std::printf("count %d, not %d\n", counted, g.n);
    runs["register"].push_back(registered.seconds);
    runs["register stall"].push_back(registered.longestGap);
    runs["count"].push_back(count.seconds);
    runs["window"].push_back(window.seconds);
    runs["file count"].push_back(fileCount.seconds);
    runs["file window"].push_back(fileWindow.seconds);
    windowRows = rowsOf(window.result);
    fileWindowRows = fileWindow.rows;
    state.counters["count_s"] = count.seconds;
    state.counters["window_s"] = window.seconds;
    state.counters["file_count_s"] = fileCount.seconds;
    state.counters["file_window_s"] = fileWindow.seconds;
    map_ops_bench::report(state, registered);
    state.counters["stall_ms"] =
        std::max({registered.longestGap, count.longestGap, window.longestGap}) * 1000;
  }
}
BENCHMARK(BM_LayerSql)->Unit(benchmark::kSecond)->Iterations(3)->UseManualTime();

void printLines() {
  if (runs.empty()) return;
  const auto m = [](const char* key) { return median(runs[key]); };
  std::printf("(medians of %zu runs, %d features)\n", runs["count"].size(),
              map_ops_bench::featureCount());
  std::printf("sql register g %.2f s (UI stall %.2f s)\n", m("register"), m("register stall"));
  std::printf("sql count g %.2f s (SQLite + SpatiaLite on the file %.2f s)\n", m("count"),
              m("file count"));
  std::printf("sql window g %.2f s (SQLite + SpatiaLite on the file %.2f s), %d rows (file %d)\n",
              m("window"), m("file window"), windowRows, fileWindowRows);
}

}  // namespace

int main(int argc, char** argv) {
  const int rc = map_ops_bench::runBenchmarks(argc, argv);
  printLines();
  return rc;
}
