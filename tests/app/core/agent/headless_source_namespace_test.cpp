/*
 * Checks how files become query tables of one agent session. A file or given name is reduced to a
 * logical name, which the model and the user see, and the session key turns that into the physical
 * name used in SQL. registerMetadata enters a table directly, while register_ hands a job to the
 * installed worker and enters the table only when the worker reports success. The worker and the
 * prompt sources are static state shared by the tests, so scoped guards swap them and put the
 * former ones back.
 */
#include "core/agent/headless_source_namespace.h"

#include "core/agent/agent_session_state.h"
#include "core/agent/system_prompt.h"
#include "support/wait.h"

#include <gtest/gtest.h>

using namespace terrakit;

namespace {

// The path follows from the name, so "roads" must come back from the schemas as /data/roads.shp.
HeadlessTable table(const QString& name, int features = 3) {
  return {name,     QStringLiteral("/data/") + name + QStringLiteral(".shp"),
          0,        QStringLiteral("Polygon"),
          features, {"ogc_fid", "name", "geom"}};
}

// Puts a registration worker in place for one test and the previous one back afterwards.
class ScopedFileWorker {
public:
  explicit ScopedFileWorker(HeadlessFileWorker worker)
      : _previous(HeadlessSourceNamespace::fileWorker()) {
    // The initializer list has already saved the former worker when this runs; installing first
    // would make the destructor restore the test's own worker.
    HeadlessSourceNamespace::installFileWorker(std::move(worker));
  }
  ~ScopedFileWorker() { HeadlessSourceNamespace::installFileWorker(_previous); }

private:
  HeadlessFileWorker _previous;
};

// Empties the prompt sources for one test, so that whatever was installed earlier cannot add to
// the prompt text being checked.
class ScopedPromptSources {
public:
  ScopedPromptSources() : _previous(AgentPromptSources::current()) {
    AgentPromptSources::install({});
  }
  ~ScopedPromptSources() { AgentPromptSources::install(_previous); }

private:
  AgentPromptSources _previous;
};

// On an unfinished future result() would block this thread, so the waiting is left to settle.
Json settled(const QFuture<Json>& f) {
  test::settle(f);
  return f.result();
}

}  // namespace

TEST(HeadlessSourceNamespace, LogicalNamesOfFiles) {
  // The directory is cut at either kind of slash and just the last extension goes:
  // my-roads.2024.shp leaves my-roads.2024, then - and . become underscores. Chinese characters
  // stay. A leading digit or an empty name gets the prefix t_.
  const struct {
    QString in, out;
  } cases[] = {
      {QStringLiteral("D:\\data\\林班.shp"), QStringLiteral("林班")},
      {QStringLiteral("2020年变更.geojson"), QStringLiteral("t_2020年变更")},
      {QStringLiteral("my-roads.2024.shp"), QStringLiteral("my_roads_2024")},
      {QString(), QStringLiteral("t_")},
      {QStringLiteral("/home/u/x y;drop.gpkg"), QStringLiteral("x_y_drop")},
      {QStringLiteral("roads"), QStringLiteral("roads")},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(HeadlessSourceNamespace::sanitizeTableName(c.in), c.out) << c.in.toStdString();
    // A logical name is its own logical name.
    EXPECT_EQ(HeadlessSourceNamespace::sanitizeTableName(c.out), c.out);
  }
}

TEST(HeadlessSourceNamespace, PhysicalNamesCarryTheSessionKey) {
  const HeadlessSourceNamespace ns(QStringLiteral(" session-1 "));
  EXPECT_EQ(ns.namespaceKey(), QStringLiteral("1688595dcf49184d"));
  EXPECT_EQ(ns.qualifyTableName(QStringLiteral("roads")),
            QStringLiteral("__agent_1688595dcf49184d_roads"));
  // The quote, the semicolon and the space each turn into an underscore, which makes the three in
  // a row after a, so the name cannot end the identifier it is put into.
  EXPECT_EQ(ns.qualifyTableName(QStringLiteral("a\"; DROP x.shp")),
            QStringLiteral("__agent_1688595dcf49184d_a___DROP_x"));

  // Without a usable session id there is no key, and the physical name equals the logical one.
  for (const QString& blank : {QString(), QStringLiteral("  \t")}) {
    const HeadlessSourceNamespace plain(blank);
    EXPECT_TRUE(plain.namespaceKey().isEmpty());
    EXPECT_EQ(plain.qualifyTableName(QStringLiteral("roads")), QStringLiteral("roads"));
  }
}

TEST(HeadlessSourceNamespace, RewritesAndRedactsRegisteredNames) {
  HeadlessSourceNamespace ns(QStringLiteral("session-1"));
  const QString physical = ns.qualifyTableName(QStringLiteral("roads"));
  EXPECT_EQ(ns.sqlForExecution(QStringLiteral("select * from Roads")),
            QStringLiteral("select * from Roads"));  // nothing registered yet
  ns.registerMetadata(table(QStringLiteral("roads")));
  ns.registerMetadata(table(QStringLiteral("林班")));

  // Only a table position counts. The text 'roads', a column called roads, a name qualified with
  // main. and a CTE that hides the table are left as written. A quoted name is replaced together
  // with its quotes.
  const struct {
    const char* label;
    QString sql, expected;
    bool referenced;
  } cases[] = {
      {"case-insensitive", QStringLiteral("select * from Roads where x = 'roads'"),
       QStringLiteral("select * from ") + physical + QStringLiteral(" where x = 'roads'"), true},
      {"quoted loses its quotes", QStringLiteral("SELECT * FROM \"roads\" r JOIN 林班 l ON 1"),
       QStringLiteral("SELECT * FROM ") + physical + QStringLiteral(" r JOIN ") +
           ns.qualifyTableName(QStringLiteral("林班")) + QStringLiteral(" l ON 1"),
       true},
      {"cte of the same name stays", QStringLiteral("WITH roads AS (SELECT 1) SELECT * FROM roads"),
       QStringLiteral("WITH roads AS (SELECT 1) SELECT * FROM roads"), false},
      {"dotted name stays", QStringLiteral("SELECT * FROM main.roads"),
       QStringLiteral("SELECT * FROM main.roads"), false},
      {"other table", QStringLiteral("SELECT roads FROM parcels"),
       QStringLiteral("SELECT roads FROM parcels"), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // The two calls have to agree: referencedIn is true in just those cases where the SQL gets
    // rewritten.
    EXPECT_EQ(ns.sqlForExecution(c.sql), c.expected);
    EXPECT_EQ(ns.referencedIn(c.sql), c.referenced);
  }

  // This is the way back, from physical to logical names, for text that is shown. Here the quotes
  // around the name survive, unlike in the rewritten SQL.
  const QString error = QStringLiteral("no such column: ") + physical +
                        QStringLiteral(".x (table \"") + physical + QStringLiteral("\")");
  EXPECT_EQ(ns.redactPhysicalTableNames(error),
            QStringLiteral("no such column: roads.x (table \"roads\")"));

  ns.clear();
  EXPECT_TRUE(ns.schemas().isEmpty());
  EXPECT_FALSE(ns.referencedIn(QStringLiteral("select * from roads")));
}

TEST(HeadlessSourceNamespace, SchemasKeepFirstRegistrationOrderAndReachThePrompt) {
  ScopedPromptSources sources;
  AgentSessionState session(QStringLiteral("s"));
  // This must be a reference: the prompt builders below read the session, and tables entered into
  // a copy would not reach them.
  HeadlessSourceNamespace& ns = session.headless();
  ns.registerMetadata(table(QStringLiteral("roads"), 3));
  ns.registerMetadata(table(QStringLiteral("parcels"), 5));
  ns.registerMetadata(table(QStringLiteral("roads"), 7));  // replaced in place

  const QList<Json> schemas = ns.schemas();
  ASSERT_EQ(schemas.size(), 2);
  // Comparing the dumped text fixes the key order as well as the values. The count is 7 from the
  // second registration, while roads keeps its place ahead of parcels.
  EXPECT_EQ(schemas[0].dump(),
            R"({"table":"roads","source_path":"/data/roads.shp","layer_index":0,)"
            R"("geometry_type":"Polygon","feature_count":7,"columns":["ogc_fid","name","geom"],)"
            R"("source":"file"})");
  EXPECT_EQ(schemas[1]["table"], "parcels");

  // The reminder lists names alone; the system prompt adds the feature counts, as in roads(7).
  EXPECT_TRUE(_buildStateReminder(nullptr, session, {})
                  .contains(QStringLiteral("已注册后台查询表：roads、parcels")));
  EXPECT_TRUE(_buildSystemPrompt(nullptr, session)
                  .contains(QStringLiteral("已注册的文件查询表：roads(7)、parcels(5)。")));

  // A copy keeps tables of its own.
  HeadlessSourceNamespace copy = ns;
  copy.clear();
  EXPECT_EQ(ns.schemas().size(), 2);
  // Clearing the session empties the namespace too, seen through the reference taken above.
  session.clearEphemeralState();
  EXPECT_TRUE(ns.schemas().isEmpty());
}

TEST(HeadlessSourceNamespace, RegisterEntersWhatTheWorkerRegistered) {
  ScopedFileWorker worker([](const AgentWorkerChannel& send, const HeadlessFileJob& job) {
    Json r = Json::object();
    r["ok"] = job.path.endsWith(QStringLiteral("good.shp"));
    r["feature_count"] = 4;
    r["geometry_type"] = "Point";
    r["columns"] = Json::array({"ogc_fid", toStd(job.physicalTable), "geom"});
    if (!r["ok"].get<bool>()) r["error"] = "注册为查询表失败。";
    send.result(std::move(r));
  });
  HeadlessSourceNamespace ns(QStringLiteral("session-1"));
  AgentCancellationController run;

  // The given name takes precedence over the file name and is sanitized too: 点 位 becomes 点_位,
  // where the path alone would have given good.
  const Json good = settled(
      ns.register_(QStringLiteral("/d/good.shp"), run.token(), 0, {}, QStringLiteral("点 位")));
  EXPECT_EQ(good["ok"], true);
  EXPECT_EQ(good["table"], "点_位");
  ASSERT_EQ(ns.schemas().size(), 1);
  const Json schema = ns.schemas()[0];
  EXPECT_EQ(schema["table"], "点_位");
  EXPECT_EQ(schema["source_path"], "/d/good.shp");
  EXPECT_EQ(schema["feature_count"], 4);
  // The worker was given the physical name.
  EXPECT_EQ(schema["columns"][1], toStd(ns.qualifyTableName(QStringLiteral("点_位"))));

  // A refused file still gets its logical name in the answer, but the schemas stay at one table.
  const Json bad = settled(ns.register_(QStringLiteral("/d/bad.shp"), run.token()));
  EXPECT_EQ(bad["ok"], false);
  EXPECT_EQ(bad["error"], "注册为查询表失败。");
  EXPECT_EQ(bad["table"], "bad");
  EXPECT_EQ(ns.schemas().size(), 1);

  // The worker would accept good.shp, so the cancelled token alone keeps the table out.
  run.cancel();
  const Json stopped = settled(ns.register_(QStringLiteral("/d/good.shp"), run.token()));
  EXPECT_EQ(stopped.dump(), R"({"status":"cancelled","ok":false,"table":"good"})");
  EXPECT_EQ(ns.schemas().size(), 1);
}

TEST(HeadlessSourceNamespace, RegisterWithoutAWorkerEndsAsAnAbnormalExit) {
  // An empty function stands for no worker at all. The future still finishes with an ordinary
  // error answer, so a caller can read the result without catching anything.
  ScopedFileWorker none({});
  HeadlessSourceNamespace ns(QStringLiteral("s"));
  const Json r = settled(ns.register_(QStringLiteral("/d/x.shp"), AgentCancellationToken()));
  EXPECT_EQ(r.dump(), R"({"ok":false,"error":"后台任务异常退出。","table":"x"})");
}
