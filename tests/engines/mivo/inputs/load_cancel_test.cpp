// Cancelling a running load through the calling thread's flag: the load returns null and no
// worker thread of it is left; clearing the flag lets loads run again. Large local GeoJSON
// objects load whole (opt-in test of a file over 220 MB).
#include <gtest/gtest.h>

#include <QDir>

#include <atomic>
#include <cstdio>
#include <thread>

#include "inputs_test_util.h"

namespace terrakit::test {
namespace {

int threadCount() {
  return int(
      QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size());
}

// A GeoPackage big enough that its load uses the worker threads.
std::string writeGrid(const QTemporaryDir& dir, int features) {
  const std::string path = str(dir.filePath(QStringLiteral("grid.gpkg")));
  std::vector<Row> rows;
  rows.reserve(size_t(features));
  for (int i = 0; i < features; ++i) {
    const double x = 100 + (i % 300) * 0.01;
    const double y = 20 + (i / 300) * 0.01;
    char wkt[200];
    std::snprintf(wkt, sizeof wkt, "POLYGON ((%g %g, %g %g, %g %g, %g %g))", x, y, x + 0.005, y,
                  x + 0.005, y + 0.005, x, y);
    rows.push_back({wkt, {std::to_string(i)}});
  }
  writeLayer(path, "GPKG", "EPSG:4326", wkbPolygon, {{"id", OFTInteger}}, rows);
  return path;
}

TEST(LoadCancel, ASetFlagEndsTheLoadWithNullAndLeavesNoWorker) {
  QTemporaryDir dir;
  const std::string path = writeGrid(dir, 30000);
  const int threadsBefore = threadCount();

  volatile int32_t flag = 1;
  mivo_set_load_cancel_flag(&flag);
  EXPECT_FALSE(load(path));

  // Set while the load runs, from another thread: the load either ends cancelled or had
  // already finished whole; either way no worker outlives it.
  flag = 0;
  std::atomic<bool> go{false};
  std::thread canceller([&] {
    while (!go) std::this_thread::yield();
    flag = 1;
  });
  go = true;
  Record r = load(path);
  canceller.join();
  if (r) {
    EXPECT_EQ(r->feature_count, 30000u);
  }
  EXPECT_EQ(threadCount(), threadsBefore);

  // Cleared: loads run again, and another thread's flag never touches this one.
  mivo_set_load_cancel_flag(nullptr);
  volatile int32_t otherFlag = 1;
  std::thread other([&] { mivo_set_load_cancel_flag(&otherFlag); });
  other.join();
  r = load(path);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->feature_count, 30000u);
}

// Opt-in (--gtest_also_run_disabled_tests): writes a GeoJSON whose one polygon feature is over
// 220 MB of text, beyond GDAL's default object-size limit, and loads it. Needs a few GB of RAM.
TEST(LoadCancel, DISABLED_AGeoJsonFeatureOver220MbLoads) {
  QTemporaryDir dir;
  const std::string path = str(dir.filePath(QStringLiteral("huge.geojson")));
  FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_TRUE(f);
  std::fputs(
      "{\"type\":\"FeatureCollection\",\"features\":[{\"type\":\"Feature\","
      "\"properties\":{\"name\":\"big\"},\"geometry\":{\"type\":\"Polygon\","
      "\"coordinates\":[[",
      f);
  constexpr int kVertices = 6000000;
  long written = 0;
  for (int i = 0; i < kVertices; ++i) {
    const double a = 6.283185307179586 * i / kVertices;
    written += std::fprintf(f, "[%.15f,%.15f],", 116 + std::cos(a), 39 + std::sin(a));
  }
  std::fprintf(f, "[%.15f,%.15f]]]}}]}", 117.0, 39.0);
  std::fclose(f);
  ASSERT_GT(written, 220L * 1024 * 1024);
  Record r = load(path);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->feature_count, 1u);
  EXPECT_EQ(r->vertex_count, uint64_t(kVertices) + 1);
}

}  // namespace
}  // namespace terrakit::test
