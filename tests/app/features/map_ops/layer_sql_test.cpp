// The assistant's spatial SQL over map layers on a hub that is never shown: table names, the
// schema, which layers a statement names, limits, the registration cache, records read first,
// the shape of the answer, the result layer, and stops before and during the query.
#include "bridge_fixture.h"

#include "core/agent/agent_cancellation.h"
#include "core/mivo/mivo_native.h"
#include "features/map/parts/map_panels_part.h"
#include "features/map_ops/industry_ops_part.h"
#include "features/map_ops/layer_sql_arrays.h"

#include <QSemaphore>

#include <atomic>
#include <numeric>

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
    countRegistrations();
  }

  // The engine's registrations, counted whichever way the layer goes (its arrays or, where
  // the engine leaves them, its text), each calling `during` as it happens.
  void countRegistrations(const std::function<void()>& during = {}) {
    part()._sqlEngine.registerTable = [this, during](const QString& table, const QByteArray& fc) {
      registered << table;
      textRegistrations << table;
      if (during) during();
      return IndustryOpsPart::defaultSqlEngine().registerTable(table, fc);
    };
    part()._sqlEngine.registerLayer = [this, during](const QString& table, const LayerData& layer) {
      const std::optional<int> status =
          IndustryOpsPart::defaultSqlEngine().registerLayer(table, layer);
      if (status) {
        registered << table;
        if (during) during();
      }
      return status;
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
  QStringList textRegistrations;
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
  // Every table is in degrees (SRID 4326); a layer in degrees is measured on the ellipsoid.
  EXPECT_EQ(schema[0], (Json{{"table", "roads"},
                             {"layer_id", "top"},
                             {"geometry_type", "Polygon"},
                             {"feature_count", 2},
                             {"columns", {"ogc_fid", "n", "geom"}},
                             {"geom_srid", 4326},
                             {"geom_unit", "度（经纬度，EPSG:4326）"},
                             {"layer_epsg", 4326},
                             {"metric_area_sql", "ST_Area(geom, 1)"},
                             {"metric_length_sql", "ST_Length(geom, 1)"},
                             {"metric_note", "平方米/米：WGS 84 椭球面上的值"}}));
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

  // A failing registration, from the layer's arrays and from its text.
  part()._sqlEngine.registerLayer = [](const QString&, const LayerData&) {
    return std::optional<int>(3);
  };
  EXPECT_EQ(run("SELECT * FROM roads"),
            (Json{{"ok", false}, {"error", "图层「roads」注册为 SQL 表失败。"}}));
  part()._sqlEngine.registerLayer = nullptr;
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
  const int before = int(state().layers().size());
  // Without a geometry column, or without asking, nothing is added.
  const Json plain = run("SELECT n FROM sq", /*wantGeometry=*/true);
  EXPECT_EQ(plain["returned_rows"], 3);
  EXPECT_FALSE(plain.contains("new_layer_id"));
  EXPECT_FALSE(run("SELECT n, AsGeoJSON(geom) AS g FROM sq").contains("new_layer_id"));
  EXPECT_EQ(int(state().layers().size()), before);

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
  EXPECT_EQ(int(state().layers().size()), before + 1);
}

// Stop pressed during a registration: it finishes, then the stopped answer comes back and the
// query never runs.
TEST_F(LayerSql, AStopWhileRegisteringSkipsTheQuery) {
  addSquares("a", "a", 1);
  addSquares("b", "b", 1);
  AgentCancellationController stop;
  std::atomic<int> queries = 0;
  countRegistrations([&] { stop.cancel(); });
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

namespace {

// Sends every layer through its text until destroyed.
struct TextPathOnly {
  TextPathOnly() { MivoNative::forceGeoJsonPathForTesting(true); }
  ~TextPathOnly() { MivoNative::forceGeoJsonPathForTesting(false); }
};

// What a query answers, without its timing; the engine's own tables may be named here.
Json rowsOf(const QString& sql) {
  const Json reply = Json::parse(MivoNative::instance().sqlQueryReadonly(sql).toStdString());
  EXPECT_FALSE(reply.contains("error") && !reply["error"].is_null()) << reply.dump();
  return Json{{"columns", reply.value("columns", Json())}, {"rows", reply.value("rows", Json())}};
}

// A layer of every shape the writer knows: two parts with holes, a ring left open, one already
// closed, a hole before any outer ring, a ring too short to read, no geometry at all; records
// with Chinese names and values, names that clash with the table's own columns or with each
// other but for case, missing values, a null text, escapes, and keys outside the field list.
LayerData mixedLayer() {
  using test::boxRing;
  using test::LngLatRing;
  const double a = 116.1 + 0.2, b = 39.123456789012345;
  std::vector<test::LngLatFeature> features = {
      {boxRing(a, b, a + 0.1, b + 0.1), boxRing(a + 0.02, b + 0.02, a + 0.04, b + 0.04, true),
       boxRing(a + 0.2, b, a + 0.3, b + 0.1),
       boxRing(a + 0.22, b + 0.02, a + 0.24, b + 0.04, true)},
      {boxRing(-0.0, 1e-7, 1.0 / 3, 2.0 / 3)},
      {},
      {LngLatRing{{{1, 1}, {2, 1}, {2, 2}, {1, 1}}, false}},
      {boxRing(10, 10, 11, 11, true), boxRing(10.2, 10.2, 10.4, 10.4, true)},
      {LngLatRing{{{5, 5}, {6, 6}}, false}},
  };
  LayerData data = test::packLngLatLayer(features, QStringLiteral("MultiPolygon"));
  data.fieldNames = {"名称", "code", "area", "NAME", "name", "ogc_fid", "geom", "never"};
  data.attrs = {
      AttrMap{{"名称", "北区"},
              {"code", "12"},
              {"area", "3.5"},
              {"NAME", "x"},
              {"name", "y"},
              {"ogc_fid", "7"},
              {"geom", "g"},
              {"备注", "甲"}},
      AttrMap{{"名称", "南区 \"引号\" \\ \n\t"}, {"code", QString()}, {"备注", "乙"}},
      AttrMap{{"code", "-4"}, {"zz", "末"}},
      AttrMap{},
      AttrMap{{"area", ""}, {"名称", "东区"}},
      AttrMap{{"aa", "1"}},
  };
  return data;
}

}  // namespace

// The layer's arrays give the very table its text gives: columns, types, values, numbering,
// geometry to the last bit, and the spatial index.
TEST(LayerSqlArrays, RegisterTheSameTableAsTheLayersText) {
  const LayerData data = mixedLayer();
  QList<int> all(data.featureCount);
  std::iota(all.begin(), all.end(), 0);
  const IndustryOpsPart::SqlEngine engine = IndustryOpsPart::defaultSqlEngine();
  ASSERT_EQ(engine.registerTable(QStringLiteral("fx_text"), sqlTableGeoJson(data, all)), 0);
  const std::optional<int> arrays = engine.registerLayer(QStringLiteral("fx_arrays"), data);
  ASSERT_TRUE(arrays.has_value());
  ASSERT_EQ(*arrays, 0);

  const auto same = [](const QString& sql) {
    SCOPED_TRACE(sql.toStdString());
    const Json text = rowsOf(sql.arg(QStringLiteral("fx_text")));
    const Json fromArrays = rowsOf(sql.arg(QStringLiteral("fx_arrays")));
    EXPECT_EQ(fromArrays, text);
    return text;
  };
  const Json rows =
      same(QStringLiteral("SELECT *, hex(AsBinary(geom)) AS wkb, typeof(code) AS t FROM %1 "
                          "ORDER BY ogc_fid"));
  ASSERT_EQ(rows["rows"].size(), 6u) << rows.dump();
  EXPECT_EQ(rows["columns"], (Json{"ogc_fid", "名称", "code", "area", "NAME", "name_2", "ogc_fid_2",
                                   "geom_2", "备注", "zz", "aa", "geom", "wkb", "t"}));
  // The shapes read as they should: the open ring closed, the short one unread.
  EXPECT_NE(rows["rows"][1]["wkb"], "");
  EXPECT_EQ(rows["rows"][2]["wkb"], "");  // hex of a null geometry
  EXPECT_EQ(rows["rows"][5]["wkb"], "");
  // Plain numbers are number columns, their empty values nulls; the rest stays text.
  EXPECT_EQ(rows["rows"][0]["code"], 12);
  EXPECT_EQ(rows["rows"][0]["t"], "integer");
  EXPECT_TRUE(rows["rows"][1]["code"].is_null());
  EXPECT_EQ(rows["rows"][2]["code"], -4);
  EXPECT_TRUE(rows["rows"][3]["code"].is_null());
  EXPECT_EQ(rows["rows"][0]["area"], 3.5);
  EXPECT_TRUE(rows["rows"][4]["area"].is_null());
  EXPECT_EQ(rows["rows"][0]["名称"], "北区");

  // Column types, as the schema holds them with the table's name left out.
  const Json schema =
      same(QStringLiteral("SELECT replace(sql, '%1', 'T') AS s FROM sqlite_master "
                          "WHERE name = '%1'"));
  EXPECT_EQ(schema["rows"].size(), 1u) << schema.dump();
  same(
      QStringLiteral("SELECT spatial_index_enabled, srid, geometry_type, coord_dimension FROM "
                     "geometry_columns WHERE f_table_name = '%1'"));
  const Json index = same(QStringLiteral("SELECT * FROM idx_%1_geom ORDER BY pkid"));
  EXPECT_EQ(index["rows"].size(), 4u) << index.dump();
}

// Without the engine's array entry the layer's text is registered, with the same answers.
TEST_F(LayerSql, TheLayersTextIsRegisteredWhereTheEngineTakesNoArrays) {
  addSquares("s", "sq", 3);
  {
    TextPathOnly textOnly;
    EXPECT_EQ(single("SELECT count(*) FROM sq WHERE n = '1'"), 1);
  }
  EXPECT_EQ(textRegistrations, QStringList{"sq"});
  part()._sqlTableSignatures.clear();
  EXPECT_EQ(single("SELECT count(*) FROM sq WHERE n = '1'"), 1);
  EXPECT_EQ(registered, (QStringList{"sq", "sq"}));
  EXPECT_EQ(textRegistrations, QStringList{"sq"});
}
