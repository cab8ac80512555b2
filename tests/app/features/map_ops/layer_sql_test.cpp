// The assistant's spatial SQL over map layers on a hub that is never shown: table names, the
// schema, which layers a statement names, limits, the registration cache, records read first,
// the shape of the answer, the result layer, and stops before and during the query.
#include "bridge_fixture.h"

#include "core/agent/agent_cancellation.h"
#include "core/mivo/mivo_native.h"
#include "features/map/parts/industry_ops_part.h"
#include "features/map/parts/map_panels_part.h"

#include <QSemaphore>

#include <atomic>

using namespace terrakit;
using terrakit::test::BridgeFixture;

namespace {

QString text(const Json& j, const char* key) {
  const Json* v = jsonField(j, key);
  return v && v->is_string() ? fromStd(v->get<std::string>()) : QString();
}

class LayerSql : public BridgeFixture {
protected:
  void SetUp() override {
    BridgeFixture::SetUp();
    // The engine's registration, counted.
    part()._sqlEngine.registerTable = [this](const QString& table, const QByteArray& fc) {
      registered << table;
      return IndustryOpsPart::defaultSqlEngine().registerTable(table, fc);
    };
  }

  IndustryOpsPart& part() { return state().industryOps(); }

  Json run(const QString& sql, bool wantGeometry = false,
           const AgentCancellationToken& token = {}) {
    return finish(tools().runLayerSqlCancellable(sql, token, wantGeometry));
  }
  // The first row's first value of a one-value query, or -1.
  int single(const QString& sql) {
    const Json r = run(sql);
    const Json* rows = jsonField(r, "rows");
    if (!rows || rows->empty() || !(*rows)[0].is_object() || (*rows)[0].empty()) {
      ADD_FAILURE() << r.dump();
      return -1;
    }
    const Json& v = (*rows)[0].begin().value();
    return v.is_number() ? v.get<int>() : -1;
  }

  QStringList registered;
};

TEST(LayerSqlNames, TableNamesKeepLettersDigitsAndIdeographs) {
  const struct {
    const char* layer;
    const char* table;
  } cases[] = {
      {"2020年小班.shp", "t_2020年小班"},
      {"roads (copy)", "roads__copy_"},
      {"roads", "roads"},
      {"a.b.c", "a_b"},
      {"", "t_"},
      {".shp", "t_"},
      {"道路-2024", "道路_2024"},
      {"ＡＢ", "__"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.layer);
    EXPECT_EQ(IndustryOpsPart::_sqlTableName(QString::fromUtf8(c.layer)),
              QString::fromUtf8(c.table));
  }
}

// Layers whose names clean to one table name each get their own table, in list order.
TEST_F(LayerSql, SchemaListsVectorLayersTopFirstWithTheirOwnTables) {
  addSquares("low", "roads", 3);
  addSquares("mid", "roads.shp", 1);
  addSquares("top", "roads", 2);
  const Json schema = tools().sqlSchema();
  ASSERT_EQ(schema.size(), 3u);
  EXPECT_EQ(schema[0], (Json{{"table", "roads"},
                             {"layer_id", "top"},
                             {"geometry_type", "Polygon"},
                             {"feature_count", 2},
                             {"columns", {"ogc_fid", "n", "geom"}}}));
  EXPECT_EQ(text(schema[1], "table"), "roads_2");
  EXPECT_EQ(text(schema[2], "table"), "roads_3");
  EXPECT_EQ(text(schema[2], "layer_id"), "low");
  // Each table holds its own layer's features.
  EXPECT_EQ(single("SELECT count(*) AS c FROM roads_3"), 3);
  EXPECT_EQ(single("SELECT count(*) AS c FROM roads"), 2);
}

TEST_F(LayerSql, FailuresComeBackAsAnswersBeforeAnythingIsRegistered) {
  addSquares("r", "roads", 2);
  const auto big = addSquares("g", "g", 1);
  big->data->featureCount = IndustryOpsPart::kSqlMaxLayerFeatures + 1;
  const struct {
    const char* sql;
    const char* error;
  } cases[] = {
      {"SELECT * FROM ROADS",
       "未在 SQL 中识别到已加载图层表名。可用表名见 sql_list_tables；纯 WKT "
       "字面量计算请用 sql_scalar。"},
      {"SELECT * FROM roadsx",
       "未在 SQL 中识别到已加载图层表名。可用表名见 sql_list_tables；纯 WKT "
       "字面量计算请用 sql_scalar。"},
      {"SELECT * FROM roads; DROP TABLE roads", "仅允许单条只读查询。"},
      {"SELECT * FROM roads, g",
       "图层「g」要素数 200001 超过 SQL 上限 200000，请先用 "
       "filter_features 缩小范围再查询。"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sql);
    EXPECT_EQ(run(c.sql), (Json{{"ok", false}, {"error", c.error}}));
  }
  EXPECT_TRUE(registered.isEmpty());

  part()._sqlEngine.registerTable = [](const QString&, const QByteArray&) { return 3; };
  EXPECT_EQ(run("SELECT * FROM roads"),
            (Json{{"ok", false}, {"error", "图层「roads」注册为 SQL 表失败。"}}));
  part()._sqlEngine.queryReadonly = [](const QString&, const QStringList&) {
    return QStringLiteral("oops");
  };
  part()._sqlTableSignatures.insert(
      "roads", IndustryOpsPart::_sqlLayerSignature(*bridge()._vectorById("r")));
  EXPECT_EQ(text(run("SELECT * FROM roads"), "error"), "SQL 结果解析失败：oops");
  part()._sqlEngine.queryReadonly = [](const QString&, const QStringList&) {
    return QStringLiteral("[1]");
  };
  EXPECT_EQ(text(run("SELECT * FROM roads"), "error"), "SQL 结果格式无效。");
  part()._sqlEngine.queryReadonly = [](const QString&, const QStringList&) {
    return QStringLiteral(R"({"error":"no such column: x"})");
  };
  EXPECT_EQ(text(run("SELECT x FROM roads"), "error"), "no such column: x");
}

// An unchanged layer is registered once; an applied edit, a new data object or a field write
// registers it again, so that no query reads the table as it was.
// The engine holds every table of the process; a statement reads only the layers it names and
// the tables its caller lists, however it names the others.
TEST_F(LayerSql, TheEngineReadsOnlyTheNamedLayersAndTheListedTables) {
  addSquares("r", "roads", 2);
  const QString square =
      R"({"type":"FeatureCollection","features":[{"type":"Feature","properties":{"k":1},)"
      R"("geometry":{"type":"Point","coordinates":[1,1]}}]})";
  ASSERT_EQ(MivoNative::instance().sqlRegister(QStringLiteral("__agent_a_mine"), square), 0);
  ASSERT_EQ(MivoNative::instance().sqlRegister(QStringLiteral("__agent_b_theirs"), square), 0);
  const Json refused{{"ok", false},
                     {"error", "查询引用了当前会话中不可用的数据表。请先查看可查询表清单。"}};
  for (const char* sql : {"SELECT * FROM (roads JOIN \"__agent_b_theirs\")",
                          "SELECT * FROM roads WHERE ogc_fid IN (SELECT k FROM __agent_b_theirs)",
                          "SELECT * FROM roads JOIN main.__agent_b_theirs"}) {
    SCOPED_TRACE(sql);
    EXPECT_EQ(finish(tools().runLayerSqlCancellable(sql, {}, false, {"__agent_a_mine"})), refused);
  }
  // The listed table joins the layer.
  const Json joined = finish(tools().runLayerSqlCancellable(
      "SELECT count(*) AS n FROM roads JOIN __agent_a_mine", {}, false, {"__agent_a_mine"}));
  EXPECT_EQ(joined["rows"][0]["n"], 2) << joined.dump();
}

TEST_F(LayerSql, LayersAreRegisteredAgainOnceTheirFeaturesOrRecordsChange) {
  const auto layer = addSquares("s", "sq", 3);
  EXPECT_EQ(single("SELECT count(*) FROM sq WHERE n = '1'"), 1);
  EXPECT_EQ(single("SELECT count(*) FROM sq"), 3);
  EXPECT_EQ(registered, QStringList{"sq"});

  // A field write keeps the data object and its count.
  ASSERT_EQ(finish(bridge().setFeatureFieldValues("s", "n", {{0, "1"}})), 1);
  EXPECT_EQ(single("SELECT count(*) FROM sq WHERE n = '1'"), 2);
  EXPECT_EQ(registered.size(), 2);

  // A new data object of the same count.
  layer->data = std::make_shared<LayerData>(*layer->data);
  layer->data->attrs[2]["n"] = "1";
  EXPECT_EQ(single("SELECT count(*) FROM sq WHERE n = '1'"), 3);
  EXPECT_EQ(registered.size(), 3);
  // Only the layers a statement names are registered.
  addSquares("o", "other", 1);
  EXPECT_EQ(single("SELECT count(*) FROM sq"), 3);
  EXPECT_EQ(registered.size(), 3);
}

// Records a file has not delivered are read before the layer becomes a table; a record that
// stays unread fails the query rather than registering empty values.
TEST_F(LayerSql, RecordsAreReadBeforeRegistration) {
  const auto lazy = addSquares("l", "lazy", 3);
  makeLazy(lazy, /*readAll=*/true);
  EXPECT_EQ(single("SELECT count(*) FROM lazy WHERE n = '2'"), 1);

  const auto shorter = addSquares("s", "short", 3);
  makeLazy(shorter, /*readAll=*/false);
  EXPECT_EQ(run("SELECT * FROM short"),
            (Json{{"ok", false}, {"error", "图层「short」有 2 条要素的属性未能读取，请稍后重试"}}));
  EXPECT_FALSE(registered.contains("short"));
  EXPECT_FALSE(part()._sqlTableSignatures.contains("short"));
}

TEST_F(LayerSql, AnswersKeepTheFirstHundredRowsAndSayWhatIsMissing) {
  addSquares("s", "sq", 1);
  const struct {
    int rows;
    bool nativeTruncated;
    bool timedOut;
    bool sampled;
    bool complete;
  } cases[] = {{150, false, false, true, false},
               {100, false, false, false, true},
               {3, true, false, false, false},
               {3, false, true, false, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rows);
    part()._sqlEngine.queryReadonly = [c](const QString&, const QStringList&) {
      Json rows = Json::array();
      for (int i = 0; i < c.rows; ++i) rows.push_back(Json{{"v", i}});
      return fromStd(Json{
          {"columns", {"v"}},
          {"rows", rows},
          {"truncated", c.nativeTruncated},
          {"timed_out", c.timedOut},
          {"elapsed_ms",
           7}}.dump());
    };
    const Json r = run("SELECT v FROM sq");
    EXPECT_EQ(r["rows"].size(), size_t(std::min(c.rows, 100)));
    EXPECT_EQ(r["row_count"], c.rows);
    EXPECT_EQ(r["returned_rows"], c.rows);
    EXPECT_EQ(r["rows_included"], std::min(c.rows, 100));
    EXPECT_EQ(r["sampled"], c.sampled);
    EXPECT_EQ(r["truncated"], c.sampled || c.nativeTruncated);
    EXPECT_EQ(r["native_truncated"], c.nativeTruncated);
    EXPECT_EQ(r["timed_out"], c.timedOut);
    EXPECT_EQ(r["cancelled"], false);
    EXPECT_EQ(r["complete"], c.complete);
    EXPECT_EQ(r["max_rows"], 1000);
    EXPECT_EQ(r["elapsed_ms"], 7);
    EXPECT_FALSE(r.contains("new_layer_id"));
  }
}

TEST_F(LayerSql, GeometryRowsBecomeOneResultLayer) {
  addSquares("s", "sq", 3);
  const int before = int(state()._layers.size());
  // Without a geometry column, or without asking, nothing is added.
  const Json plain = run("SELECT n FROM sq", /*wantGeometry=*/true);
  EXPECT_EQ(plain["returned_rows"], 3);
  EXPECT_FALSE(plain.contains("new_layer_id"));
  EXPECT_FALSE(run("SELECT n, AsGeoJSON(geom) AS g FROM sq").contains("new_layer_id"));
  EXPECT_EQ(int(state()._layers.size()), before);

  const Json r = run("SELECT n, AsGeoJSON(geom) AS g FROM sq ORDER BY n", /*wantGeometry=*/true);
  ASSERT_TRUE(r["ok"].get<bool>()) << r.dump();
  ASSERT_TRUE(r.contains("new_layer_id")) << r.dump();
  const auto result = bridge()._vectorById(text(r, "new_layer_id"));
  ASSERT_TRUE(result);
  EXPECT_EQ(result->name, "SQL结果");
  EXPECT_EQ(result->data->featureCount, 3);
  EXPECT_EQ(result->data->fieldNames, QStringList{"n"});
  EXPECT_EQ(result->data->attrs[2].value("n"), "2");
  EXPECT_EQ(result->metadata.value("agentOperation", std::string()), "sql_to_layer");
  EXPECT_EQ(int(state()._layers.size()), before + 1);
}

// Stop pressed during a registration: it finishes, then the stopped answer comes back and the
// query never runs.
TEST_F(LayerSql, AStopWhileRegisteringSkipsTheQuery) {
  addSquares("a", "a", 1);
  addSquares("b", "b", 1);
  AgentCancellationController stop;
  std::atomic<int> queries = 0;
  part()._sqlEngine.registerTable = [&](const QString& table, const QByteArray& fc) {
    registered << table;
    stop.cancel();
    return IndustryOpsPart::defaultSqlEngine().registerTable(table, fc);
  };
  part()._sqlEngine.queryReadonly = [&](const QString&, const QStringList&) {
    ++queries;
    return QStringLiteral("{}");
  };
  EXPECT_EQ(run("SELECT * FROM a, b", false, stop.token()), (Json{{"ok", true},
                                                                  {"rows", Json::array()},
                                                                  {"returned_rows", 0},
                                                                  {"cancelled", true},
                                                                  {"complete", false}}));
  EXPECT_EQ(registered, QStringList{"b"});  // b is on top
  EXPECT_TRUE(part()._sqlTableSignatures.contains("b"));
  EXPECT_EQ(queries, 0);
}

// Stop pressed during the query reaches the engine's cancel; the answer says it was cancelled.
TEST_F(LayerSql, AStopDuringTheQueryCancelsIt) {
  addSquares("s", "sq", 1);
  AgentCancellationController stop;
  QSemaphore cancelled;
  std::atomic<bool> started = false;
  std::atomic<int> cancels = 0;
  part()._sqlEngine.queryReadonly = [&](const QString&, const QStringList&) {
    started = true;
    cancelled.acquire();
    return QStringLiteral(R"({"columns":["v"],"rows":[{"v":1}]})");
  };
  part()._sqlEngine.cancel = [&] {
    ++cancels;
    cancelled.release();
  };
  auto running = tools().runLayerSqlCancellable("SELECT v FROM sq", stop.token(), true);
  ASSERT_TRUE(QTest::qWaitFor([&] { return started.load(); }, test::kHangGuardMs));
  stop.cancel();
  const Json r = finish(running);
  EXPECT_EQ(cancels, 1);
  EXPECT_EQ(r["cancelled"], true);
  EXPECT_EQ(r["complete"], false);
  EXPECT_EQ(r["returned_rows"], 1);
  EXPECT_FALSE(r.contains("new_layer_id"));
}

}  // namespace
