// Files registered as a session's SQL tables through the engine: the feature cap, the progress
// lines, a stop inside the engine's registration, and a stop reaching the engine's read.
#include "features/map_ops/headless_file_worker.h"

#include "core/mivo/compact_vector.h"
#include "core/mivo/mivo_native.h"
#include "support/gdal_fixtures.h"
#include "support/test_env.h"
#include "support/wait.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTest>

#include <atomic>
#include <future>

using namespace terrakit;

namespace {

// Puts a registration worker in place for one test and the previous one back afterwards.
class ScopedFileWorker {
public:
  explicit ScopedFileWorker(HeadlessFileWorker worker)
      : _previous(HeadlessSourceNamespace::fileWorker()) {
    HeadlessSourceNamespace::installFileWorker(std::move(worker));
  }
  ~ScopedFileWorker() { HeadlessSourceNamespace::installFileWorker(_previous); }

private:
  HeadlessFileWorker _previous;
};

// Points on a grid with an "id" and a "name", as a shapefile.
QString writePoints(const test::TempDir& dir, const QString& name, int count) {
  test::FixtureLayer layer;
  layer.name = name.toStdString();
  layer.geometryType = wkbPoint;
  layer.fields = {{"id", OFTInteger}, {"name", OFTString}};
  layer.features.reserve(size_t(count));
  for (int i = 0; i < count; ++i) {
    const double x = 110 + (i % 1000) * 0.001, y = 22 + (i / 1000) * 0.001;
    layer.features.push_back({"POINT (" + std::to_string(x) + " " + std::to_string(y) + ")",
                              {std::to_string(i), "p" + std::to_string(i)}});
  }
  const QString path = dir.file(name + QStringLiteral(".shp"));
  std::string error;
  EXPECT_TRUE(test::writeFixture(path, "ESRI Shapefile", {layer}, &error)) << error;
  return path;
}

// How many rows the engine holds in `table`, or -1 when the query fails.
// Counts through the engine function with the hang guard as the limit: the binding's 10 s is
// the App's, and a count of the capped table can take longer than that on a loaded machine.
int engineRowCount(const QString& table) {
  MivoNative& engine = MivoNative::instance();
  const QByteArray sql =
      (QStringLiteral("SELECT COUNT(*) AS n FROM \"") + table + QStringLiteral("\"")).toUtf8();
  const QString reply = engine._callStr(
      engine.api().mivo_sql_query_readonly(sql.constData(), 1000, test::kHangGuardMs));
  const Json j = Json::parse(reply.toStdString(), nullptr, false);
  const Json* rows = jsonField(j, "rows");
  if (!rows || !rows->is_array() || rows->empty()) return -1;
  const Json& first = (*rows)[0];
  const Json& n = first.is_object() ? first["n"] : first[0];
  return n.is_number() ? n.get<int>() : -1;
}

class HeadlessFileWorkerTest : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    dir = new test::TempDir;
    atCap = writePoints(*dir, QStringLiteral("林班点"), kHeadlessMaxFeatures);
    overCap = writePoints(*dir, QStringLiteral("over"), kHeadlessMaxFeatures + 1);
  }
  static void TearDownTestSuite() {
    delete dir;
    dir = nullptr;
  }
  void SetUp() override { installHeadlessFileWorker(); }
  void TearDown() override { HeadlessSourceNamespace::installFileWorker({}); }

  static Json settled(const QFuture<Json>& f) {
    test::settle(f);
    return f.result();
  }

  static inline test::TempDir* dir = nullptr;
  static inline QString atCap, overCap;
};

}  // namespace

TEST_F(HeadlessFileWorkerTest, RegistersUpToTheCapAndRefusesBeyondIt) {
  HeadlessSourceNamespace ns(QStringLiteral("cap-session"));
  AgentCancellationController run;
  QStringList progress;
  const auto onProgress = [&](const QString& line) { progress << line; };

  const Json r = settled(ns.register_(atCap, run.token(), 0, onProgress));
  ASSERT_EQ(r["ok"], true) << r.dump();
  EXPECT_EQ(r["table"], "林班点");
  EXPECT_EQ(r["feature_count"], kHeadlessMaxFeatures);
  EXPECT_EQ(r["geometry_type"], "Point");
  EXPECT_EQ(r["columns"], Json::array({"ogc_fid", "id", "name", "geom"}));
  EXPECT_EQ(r["truncated"], false);
  ASSERT_FALSE(progress.isEmpty());
  EXPECT_EQ(progress[0], QStringLiteral("读取完成：200000 个要素，正在建表与空间索引…"));
  EXPECT_TRUE(progress.contains(QStringLiteral("已组装 200000 / 200000 个要素…")));
  ASSERT_EQ(ns.schemas().size(), 1);
  EXPECT_EQ(ns.schemas()[0]["feature_count"], kHeadlessMaxFeatures);
  EXPECT_EQ(engineRowCount(ns.qualifyTableName(QStringLiteral("林班点"))), kHeadlessMaxFeatures);

  const Json over = settled(ns.register_(overCap, run.token()));
  EXPECT_EQ(
      over.dump(),
      R"({"ok":false,"error":"要素数 200001 超过查询上限 200000，请先用 GDAL 工具裁剪/筛选后再注册。","table":"over"})");
  EXPECT_EQ(ns.schemas().size(), 1);

  const Json missing = settled(ns.register_(dir->file(QStringLiteral("missing.shp")), run.token()));
  EXPECT_EQ(missing["ok"], false);
  EXPECT_FALSE(missing["error"].get<std::string>().empty());
  EXPECT_EQ(ns.schemas().size(), 1);
}

TEST_F(HeadlessFileWorkerTest, AStopDuringTheEngineRegistrationKeepsTheTable) {
  HeadlessSourceNamespace ns(QStringLiteral("stop-session"));
  AgentCancellationController run;
  std::promise<void> stopped;
  std::atomic<bool> inRegistration{false};
  ScopedFileWorker worker([&](const AgentWorkerChannel& send, const HeadlessFileJob& job) {
    registerFileWorker(send, job, [&](const std::function<int()>& registerTable) {
      inRegistration = true;
      stopped.get_future().wait();  // the run is stopped while the engine takes the table
      return registerTable();
    });
  });
  QFuture<Json> f = ns.register_(atCap, run.token(), 0, {}, QStringLiteral("stands"));
  ASSERT_TRUE(QTest::qWaitFor([&] { return inRegistration.load(); }, test::kHangGuardMs));
  run.cancel();
  EXPECT_FALSE(f.isFinished());
  stopped.set_value();

  const Json r = settled(f);
  EXPECT_EQ(r["status"], "cancelled");
  EXPECT_EQ(r["ok"], false);
  EXPECT_EQ(r["registered_after_cancellation"], true);
  EXPECT_EQ(r["table"], "stands");
  EXPECT_EQ(r["feature_count"], kHeadlessMaxFeatures);
  EXPECT_EQ(r["completed_result"]["ok"], true);
  ASSERT_EQ(ns.schemas().size(), 1);
  EXPECT_EQ(ns.schemas()[0]["table"], "stands");
  EXPECT_EQ(engineRowCount(ns.qualifyTableName(QStringLiteral("stands"))), kHeadlessMaxFeatures);
}

TEST_F(HeadlessFileWorkerTest, AStopBeforeTheRegistrationRegistersNothing) {
  HeadlessSourceNamespace ns(QStringLiteral("early-stop-session"));
  AgentCancellationController run;
  std::atomic<bool> registered{false}, workerDone{false};
  ScopedFileWorker worker([&](const AgentWorkerChannel& send, const HeadlessFileJob& job) {
    registerFileWorker(send, job, [&](const std::function<int()>&) {
      registered = true;
      return 0;
    });
    workerDone = true;
  });
  // The first progress line comes after the read: the stop lands before the registration.
  QFuture<Json> f = ns.register_(
      atCap, run.token(), 0, [&](const QString&) { run.cancel(); }, QStringLiteral("never"));
  const Json r = settled(f);
  EXPECT_EQ(r.dump(), R"({"status":"cancelled","ok":false,"table":"never"})");
  EXPECT_TRUE(ns.schemas().isEmpty());
  // The worker stops at its next look at its token or has its phase refused: nothing is
  // registered either way.
  ASSERT_TRUE(QTest::qWaitFor([&] { return workerDone.load(); }, test::kHangGuardMs));
  EXPECT_FALSE(registered.load());
}

TEST_F(HeadlessFileWorkerTest, TheWorkersTokenReachesTheEnginesRead) {
  if (!MivoNative::instance().canCancelLoads()) GTEST_SKIP() << "engine without load cancel";
  AgentCancellationController run;
  std::promise<void> go;
  std::atomic<bool> started{false}, done{false}, readFailed{false};
  QFuture<Json> f = runWorkerWithProgress<QString>(
      [&](const AgentWorkerChannel& send, const QString& path) {
        started = true;
        go.get_future().wait();
        MivoNative& engine = MivoNative::instance();
        AgentWorkerEngineScope scope(engine, send.token());
        try {
          engine.loadVectorCompact(path, 0, 4326);
        } catch (...) {
          readFailed = true;
        }
        done = true;
      },
      atCap, {}, run.token());
  ASSERT_TRUE(QTest::qWaitFor([&] { return started.load(); }, test::kHangGuardMs));
  run.cancel();
  ASSERT_TRUE(f.isFinished());
  go.set_value();
  ASSERT_TRUE(QTest::qWaitFor([&] { return done.load(); }, test::kHangGuardMs));
  EXPECT_TRUE(readFailed.load());
}
