// The MBTiles reader on crafted files: how long one read of an endless view holds its caller
// before its step bound ends it (the metadata is read on the UI thread when a file is opened),
// against an ordinary tile and metadata read.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

#include "mivo_render.h"

namespace {

const char* const kEndless = "WITH RECURSIVE c(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM c) ";

// An MBTiles file with an ordinary tile 0/0/0 and ordinary metadata, or with either table an
// endless recursive view; removed with its folder when the benchmark ends.
struct File {
  std::string folder, path;
  ~File() {
    std::remove(path.c_str());
    ::rmdir(folder.c_str());
  }
};

File makeFile(const char* name, bool endlessTiles, bool endlessMeta) {
  char folder[] = "/tmp/mbtiles-bench-XXXXXX";
  if (!::mkdtemp(folder)) std::abort();
  const std::string path = std::string(folder) + "/" + name;
  sqlite3* db = nullptr;
  sqlite3_open(path.c_str(), &db);
  std::string sql;
  sql += endlessMeta ? std::string("CREATE VIEW metadata AS ") + kEndless +
                           "SELECT 'a' AS name, 'b' AS value FROM c WHERE n < 0;"
                     : "CREATE TABLE metadata (name TEXT, value TEXT);"
                       "INSERT INTO metadata VALUES ('maxzoom', '3'), ('bounds', '0,0,1,1');";
  sql += endlessTiles ? std::string("CREATE VIEW tiles AS ") + kEndless +
                            "SELECT 0 AS zoom_level, 0 AS tile_column, 0 AS tile_row, "
                            "x'00' AS tile_data FROM c WHERE n < 0;"
                      : "CREATE TABLE tiles (zoom_level INTEGER, tile_column INTEGER, "
                        "tile_row INTEGER, tile_data BLOB);"
                        "CREATE UNIQUE INDEX t ON tiles (zoom_level, tile_column, tile_row);"
                        "INSERT INTO tiles VALUES (0, 0, 0, randomblob(20000));";
  sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
  sqlite3_close(db);
  return {folder, path};
}

// A new modification time: the reader takes the file for a new version and reads it again
// (rather than remembering that it ran out of steps).
void touch(const std::string& path) {
  static long ns = 0;
  const timespec times[2] = {{1000, ns}, {1000, ns}};
  ns = (ns + 1) % 1000000000;
  ::utimensat(AT_FDCWD, path.c_str(), times, 0);
}

void BM_ReadTile(benchmark::State& state) {
  const bool endless = state.range(0) != 0;
  const File file = makeFile("tiles.mbtiles", endless, false);
  const std::string& path = file.path;
  for (auto _ : state) {
    if (endless) {
      state.PauseTiming();
      touch(path);
      state.ResumeTiming();
    }
    uint32_t len = 0;
    uint8_t* tile = mivor_mbtiles_read_tile(path.c_str(), 0, 0, 0, &len);
    benchmark::DoNotOptimize(tile);
    mivor_mbtiles_free(tile, len);
  }
  state.SetLabel(endless ? "endless view, read to its bound" : "ordinary tile");
}
BENCHMARK(BM_ReadTile)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_ReadMetadata(benchmark::State& state) {
  const bool endless = state.range(0) != 0;
  const File file = makeFile("meta.mbtiles", false, endless);
  const std::string& path = file.path;
  for (auto _ : state) {
    if (endless) {
      state.PauseTiming();
      touch(path);
      state.ResumeTiming();
    }
    char* meta = mivor_mbtiles_meta(path.c_str());
    benchmark::DoNotOptimize(meta);
    mivor_free_cstring(meta);
  }
  state.SetLabel(endless ? "endless view, read to its bound" : "ordinary metadata");
}
BENCHMARK(BM_ReadMetadata)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// A file known to run out of steps is not read again until it changes.
void BM_ReadRefusedFileAgain(benchmark::State& state) {
  const File file = makeFile("refused.mbtiles", true, true);
  const std::string& path = file.path;
  uint32_t len = 0;
  mivor_mbtiles_free(mivor_mbtiles_read_tile(path.c_str(), 0, 0, 0, &len), len);
  mivor_free_cstring(mivor_mbtiles_meta(path.c_str()));
  for (auto _ : state) {
    uint8_t* tile = mivor_mbtiles_read_tile(path.c_str(), 0, 0, 0, &len);
    benchmark::DoNotOptimize(tile);
    char* meta = mivor_mbtiles_meta(path.c_str());
    benchmark::DoNotOptimize(meta);
  }
}
BENCHMARK(BM_ReadRefusedFileAgain)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
