// The land statistics tools against an in-memory map: argument checks in their order, the
// export gate before the map, what the model reads of a table, the suffixes of the summaries,
// the confirmation of the result layer and the land-use label column.
#include "features/agent_tools/industry_tools.h"
#include "tool_fixture.h"

using namespace terrakit;
using namespace terrakit::test;
using namespace terrakit::industry_tools;

namespace {

// Starts from an object, so an empty list gives {} and not null; a repeated key keeps its last
// value.
Json row(std::initializer_list<std::pair<const char*, Json>> cells) {
  Json r = Json::object();
  for (const auto& [k, v] : cells) r[k] = v;
  return r;
}

// Every statistics operation answers `table` (or nothing) and records what it was asked.
class StatisticsMap : public FakeMapBridge {
public:
  // No value stands for an operation that could not run, while a table without rows is a
  // successful run that found nothing. The same answer is given to each call until a test replaces
  // it.
  std::optional<TabularResult> table;
  // One entry per call that reached the map, as the operation's name and selected arguments joined
  // by colons. Layer ids passed singly are not recorded.
  QStringList calls;
  // Filled by answer() in step with calls, so index i of both lists describes the same call.
  QList<bool> csvFlags;

  QFuture<std::optional<TabularResult>> overlayAnalysis(
      const QString&, const QStringList& ids, bool exportCsv,
      const std::optional<QString>& group) override {
    calls << "overlay_analysis:" + ids.join(',') + ":" + group.value_or("<none>");
    return answer(exportCsv);
  }
  // The drop flag leaves a trace only when it is true, so an entry without ":drop" proves that
  // false arrived.
  QFuture<std::optional<TabularResult>> changeDetection(const QString&, const QString&,
                                                        const QString& field, bool drop,
                                                        bool exportCsv) override {
    calls << "change_detection:" + field + (drop ? ":drop" : "");
    return answer(exportCsv);
  }
  // The distance is written in its shortest form, so -2.0 is recorded as "-2".
  QFuture<std::optional<TabularResult>> netArea(const QString&, const QStringList& lines,
                                                bool exportCsv, double bufferM) override {
    calls << "net_area:" + lines.join(',') + ":" + QString::number(bufferM);
    return answer(exportCsv);
  }
  QFuture<std::optional<TabularResult>> groupSummary(const QString&, const QStringList& fields,
                                                     bool exportCsv,
                                                     const QString& scope) override {
    calls << "group_summary:" + fields.join(',') + ":" + scope;
    return answer(exportCsv);
  }
  QFuture<std::optional<TabularResult>> regionSummary(const QString&, const QString&,
                                                      const QString& field,
                                                      bool exportCsv) override {
    calls << "region_summary:" + field;
    return answer(exportCsv);
  }

private:
  // Returns a future that is already finished; the operation has been recorded by the time the
  // tool reads the answer.
  QFuture<std::optional<TabularResult>> answer(bool exportCsv) {
    csvFlags << exportCsv;
    return QtFuture::makeReadyFuture(table);
  }
};

// Puts the recording map and a counting export gate into the context the tools receive. The gate
// reads exportAllowed at the time of asking, so a test may change it between calls.
class IndustryTools : public ToolFixture {
protected:
  void SetUp() override {
    ToolFixture::SetUp();
    context.bridge = &stats;
    context.requireExportPermission = [this] {
      ++gateAsked;
      return QtFuture::makeReadyFuture(exportAllowed);
    };
    // This layer also serves as the result layer: a table naming "t" passes the check that the
    // layer is on the map, while one naming "gone" does not.
    stats.addLayer("t", QStringLiteral("红线"));
  }
  ToolResult run(const QString& name, const Json& args) { return callWith(context, name, args); }

  StatisticsMap stats;
  bool exportAllowed = true;
  // Counts how often the gate was asked, whatever it answered.
  int gateAsked = 0;
};

// The five column names are fixed, whatever cells the rows hold. The total may exceed the number
// of rows, as in a shortened table. Area total and source count are left unset, so a test that
// wants them must assign them itself.
TabularResult table(QList<Json> rows, int total, std::optional<QString> layer = std::nullopt,
                    std::optional<QString> csv = std::nullopt) {
  TabularResult t;
  t.columns = {"source", "count", "area_m2", "area_mu", "area_ha"};
  t.rows = std::move(rows);
  t.totalRows = total;
  t.resultLayerId = std::move(layer);
  t.csvPath = std::move(csv);
  return t;
}

// The cases run without a map, so getting an argument message and not the missing-map one shows
// that arguments are checked first.
TEST_F(IndustryTools, ArgumentsAreCheckedInOrderBeforeTheMapIsAsked) {
  struct Case {
    const char* tool;
    Json args;
    const char* summary;
  };
  // The three region_summary cases fix the order. With all three arguments blank the target is
  // named; with a target that does not exist and a blank admin layer, the admin layer is named, so
  // blanks are found before any layer is looked up.
  const Case cases[] = {
      {"overlay_analysis", Json{{"target_layer_id", "t"}, {"overlay_layer_ids", {"", " "}}},
       "overlay_layer_ids 不能为空（至少一个约束图层）。"},
      {"change_detection",
       Json{{"earlier_layer_id", "a"}, {"later_layer_id", "b"}, {"class_field", "  "}},
       "class_field 不能为空。"},
      {"net_area",
       Json{{"polygon_layer_id", "p"}, {"line_layer_ids", Json::array()}, {"buffer_m", 5}},
       "line_layer_ids 不能为空（至少一个线状图层）。"},
      {"group_summary", Json{{"layer_id", "t"}, {"group_fields", {" ", ""}}},
       "group_fields 不能为空（至少一个分组字段）。"},
      {"region_summary",
       Json{{"target_layer_id", "t"}, {"admin_layer_id", "a"}, {"admin_name_field", "  "}},
       "admin_name_field 不能为空。"},
      {"region_summary",
       Json{{"target_layer_id", "nope"}, {"admin_layer_id", ""}, {"admin_name_field", "XZ"}},
       "admin_layer_id 不能为空。"},
      {"region_summary",
       Json{{"target_layer_id", " "}, {"admin_layer_id", ""}, {"admin_name_field", ""}},
       "target_layer_id 不能为空。"},
  };
  for (const Case& c : cases) {
    const ToolResult r = callWithoutMap(c.tool, c.args);
    EXPECT_EQ(r.status, ToolExecutionStatus::failure) << c.tool;
    EXPECT_EQ(r.summary, QString::fromUtf8(c.summary)) << c.tool;
  }
  // A buffer distance must be a number; any number is taken.
  stats.table = table({}, 0);
  // A null entry stands for leaving buffer_m out; the other passes the number as a string.
  for (const Json& distance : {Json(), Json("5")}) {
    Json args{{"polygon_layer_id", "p"}, {"line_layer_ids", {"r"}}};
    if (!distance.is_null()) args["buffer_m"] = distance;
    EXPECT_EQ(run("net_area", args).status, ToolExecutionStatus::failure) << distance.dump();
  }
  // Checked before the valid call below, which adds the first entry.
  EXPECT_TRUE(stats.calls.isEmpty());
  // A negative distance reaches the map unchanged, and the empty line id is removed on the way.
  EXPECT_EQ(run("net_area",
                Json{{"polygon_layer_id", "p"}, {"line_layer_ids", {"r", ""}}, {"buffer_m", -2}})
                .status,
            ToolExecutionStatus::success);
  EXPECT_EQ(stats.calls.last(), "net_area:r:-2");
  // Valid arguments without a map stop at the map.
  EXPECT_EQ(
      callWithoutMap("group_summary", Json{{"layer_id", "t"}, {"group_fields", {"A"}}}).summary,
      kNoMap);
}

// The gate is asked three times: for the refused call, the refused call without a map and the
// allowed export. The last call wants no CSV and leaves the count at three.
TEST_F(IndustryTools, TheExportGateComesFirstAndOnlyForACsv) {
  stats.table = table({}, 0);
  const Json args{{"layer_id", "t"}, {"group_fields", {"A"}}, {"export_csv", true}};
  exportAllowed = false;
  const ToolResult refused = run("group_summary", args);
  EXPECT_EQ(refused.summary, QStringLiteral("登录后可导出文件。"));
  EXPECT_EQ(refused.data, Json::object());
  EXPECT_TRUE(stats.calls.isEmpty());
  // Refused before the map is even needed.
  ToolContext noMap = context;
  // The copied context keeps the same gate, so this refusal is counted too.
  noMap.bridge = nullptr;
  EXPECT_EQ(callWith(noMap, "region_summary",
                     Json{{"target_layer_id", "t"},
                          {"admin_layer_id", "a"},
                          {"admin_name_field", "XZ"},
                          {"export_csv", true}})
                .summary,
            QStringLiteral("登录后可导出文件。"));

  exportAllowed = true;
  EXPECT_EQ(run("group_summary", args).status, ToolExecutionStatus::success);
  EXPECT_EQ(gateAsked, 3);
  EXPECT_EQ(run("group_summary", Json{{"layer_id", "t"}, {"group_fields", {"A"}}}).status,
            ToolExecutionStatus::success);
  EXPECT_EQ(gateAsked, 3);
  // Two flags for four calls: the refused ones never reached the map.
  EXPECT_EQ(stats.csvFlags, (QList<bool>{true, false}));
  // With no scope given, the tool passes "all".
  EXPECT_EQ(stats.calls.first(), "group_summary:A:all");
}

TEST_F(IndustryTools, SummariesStateTheTotalsTheSuffixAndWhatNothingMeans) {
  const Json overlay{{"target_layer_id", "t"}, {"overlay_layer_ids", {"o"}}, {"group_field", " "}};
  stats.table = std::nullopt;
  EXPECT_EQ(run("overlay_analysis", overlay).summary,
            QStringLiteral("压占分析失败：目标或约束图层不存在、非多边形，或无要素。"));
  EXPECT_EQ(stats.calls.last(), "overlay_analysis:o:<none>");

  // An empty table is a success with its own wording, unlike the missing table above, and it
  // reports no result layer.
  stats.table = table({}, 0);
  const ToolResult none = run("overlay_analysis", overlay);
  EXPECT_EQ(none.summary, QStringLiteral("未发现压占（面积口径：UTM 近似平面面积，非椭球面积）。"));
  EXPECT_EQ(none.data["result_layer_created"], false);

  // Totals over every row, when the table counted them; else over the rows it holds.
  TabularResult counted =
      table({row({{"source", "A"}, {"area_mu", 1.5}}), row({{"source", "B"}, {"area_mu", 2.0}})}, 3,
            QStringLiteral("t"), QStringLiteral("/run/x.csv"));
  // The rows add up to 3.5 mu from two sources, so 10.00 mu and 3 classes can only come from these
  // counted values. The summary rounds to two decimals while the data keeps 10.004.
  counted.totalAreaMu = 10.004;
  counted.distinctSources = 3;
  stats.table = counted;
  Json csv = overlay;
  csv["export_csv"] = true;
  const ToolResult full = run("overlay_analysis", csv);
  EXPECT_EQ(full.summary, QStringLiteral("压占 3 类约束共 10.00 亩（面积口径：UTM "
                                         "近似平面面积，非椭球面积）；结果已上图；已导出 CSV。"));
  // Comparing the serialised text is stricter than comparing values, since 3 and 3.0 are equal as
  // Json but are written differently.
  EXPECT_EQ(full.data.dump(),
            Json::parse(R"({"columns":["source","count","area_m2","area_mu","area_ha"],
                            "rows":[{"source":"A","area_mu":1.5},{"source":"B","area_mu":2.0}],
                            "row_count":3,"total_area_mu":10.004,"result_layer_created":true,
                            "csv_exported":true,"new_layer_id":"t","csv_path":"/run/x.csv"})")
                .dump());

  // The second row has no area and adds nothing, giving 1.50 mu. Its source repeats the first, so
  // overlay counts one class, while change detection and the region summary below count two rows.
  stats.table = table({row({{"source", "A"}, {"area_mu", 1.5}}), row({{"source", "A"}})}, 2);
  EXPECT_EQ(run("overlay_analysis", overlay).summary,
            QStringLiteral("压占 1 类约束共 1.50 亩（面积口径：UTM "
                           "近似平面面积，非椭球面积）；仅完成统计，未生成结果图层。"));
  EXPECT_EQ(
      run("change_detection",
          Json{{"earlier_layer_id", "a"}, {"later_layer_id", "b"}, {"class_field", " DLBM "}})
          .summary,
      QStringLiteral("检出 2 项地类变化，合计 1.50 "
                     "亩（面积口径：UTM 近似平面面积，非椭球面积）；仅完成统计，未生成结果图层。"));
  EXPECT_EQ(stats.calls.last(), "change_detection:DLBM");
  // The region summary ends after the area basis, without the note about a result layer that the
  // other two carry for the same table.
  EXPECT_EQ(
      run("region_summary",
          Json{{"target_layer_id", "t"}, {"admin_layer_id", "a"}, {"admin_name_field", " XZ "}})
          .summary,
      QStringLiteral(
          "按行政区（XZ）汇总 2 个区，合计 1.50 亩（面积口径：UTM 近似平面面积，非椭球面积）。"));

  // 9.0 less 1.239 is 7.761, so the summary shows 7.76 net and 1.24 deducted. The distance of 0 in
  // the call is accepted.
  stats.table = table(
      {row({{"item", "扣除前"}, {"area_mu", 9.0}}), row({{"item", "扣除占地"}, {"area_mu", 1.239}}),
       row({{"item", "净面积"}, {"area_mu", 7.761}})},
      3, QStringLiteral("t"));
  EXPECT_EQ(
      run("net_area", Json{{"polygon_layer_id", "p"}, {"line_layer_ids", {"r"}}, {"buffer_m", 0}})
          .summary,
      QStringLiteral("净面积 7.76 亩（扣除占地 1.24 亩；面积口径：UTM "
                     "近似平面面积，非椭球面积）；结果已上图。"));
}

TEST_F(IndustryTools, AResultLayerMissingFromTheMapFailsTheCall) {
  stats.table = table({row({{"source", "A"}, {"area_mu", 1.0}})}, 1, QStringLiteral("gone"));
  const ToolResult r =
      run("overlay_analysis", Json{{"target_layer_id", "t"}, {"overlay_layer_ids", {"o"}}});
  EXPECT_EQ(r.status, ToolExecutionStatus::failure);
  EXPECT_EQ(r.summary, QStringLiteral("已发起压占分析，但未能确认结果图层已加入地图。"));
  // The failure carries just the expected layer id and the row count; the table's rows are
  // withheld.
  EXPECT_EQ(r.data, (Json{{"expected_layer_id", "gone"}, {"row_count", 1}}));
  EXPECT_EQ(
      run("net_area", Json{{"polygon_layer_id", "p"}, {"line_layer_ids", {"r"}}, {"buffer_m", 1}})
          .summary,
      QStringLiteral("已发起净面积计算，但未能确认结果图层已加入地图。"));
  // Group and region summaries add no layer and check none.
  EXPECT_EQ(run("group_summary", Json{{"layer_id", "t"}, {"group_fields", {"A"}}}).status,
            ToolExecutionStatus::success);
}

// Calls the helper directly, without registry or map. The three table rows cover a code with a
// name, a code whose name is blank and a row without any code.
TEST(IndustryToolHelpers, LabelColumnGoesRightAfterTheCodeColumnOnlyWhenARowGotAName) {
  TabularResult t;
  t.columns = {"XZQ", "DLBM", "count", "area_mu"};
  // The padded code still matches "0101", because codes are trimmed before the lookup.
  t.rows = {row({{"XZQ", "1"}, {"DLBM", " 0101 "}}), row({{"XZQ", "1"}, {"DLBM", "0201"}}),
            row({{"XZQ", "2"}})};
  t.totalRows = 7;
  t.csvPath = QStringLiteral("/run/a.csv");
  const QStringList fields = {"XZQ", "DLBM", "dlmc"};
  const QList<AttrMap> rows = {{{"DLBM", "0101"}, {"dlmc", " 水田 "}},
                               {{"DLBM", "0101"}, {"dlmc", "旱地"}},
                               {{"DLBM", "0201"}, {"dlmc", ""}}};

  const TabularResult labelled = _withPairedLandUseLabels(t, {"XZQ", "DLBM"}, fields, rows, {});
  EXPECT_EQ(labelled.columns, QStringList({"XZQ", "DLBM", "label", "count", "area_mu"}));
  EXPECT_EQ(labelled.rows[0]["label"], "水田");  // the first non-empty pair wins
  EXPECT_FALSE(labelled.rows[1].contains("label"));
  // Row total and CSV path are carried over to the labelled copy, although only three of the seven
  // rows are present.
  EXPECT_EQ(labelled.totalRows, 7);
  EXPECT_EQ(labelled.csvPath, t.csvPath);

  // The codebook replaces the layer's name for 0101 and supplies the one missing for 0201.
  const TabularResult fromBook = _withPairedLandUseLabels(t, {"XZQ", "DLBM"}, fields, rows,
                                                          {{"0101", "项目"}, {"0201", "果园"}});
  EXPECT_EQ(fromBook.rows[0]["label"], "项目");
  EXPECT_EQ(fromBook.rows[1]["label"], "果园");

  // No code field among the groups, or no name for any kept row: the table as it was.
  EXPECT_EQ(_withPairedLandUseLabels(t, {"XZQ"}, fields, rows, {{"0101", "x"}}).columns, t.columns);
  // The codebook has a name, but for a code that no row uses, so no empty label column is added.
  EXPECT_EQ(
      _withPairedLandUseLabels(t, {"DLBM"}, QStringList{"DLBM"}, rows, {{"9999", "x"}}).columns,
      t.columns);
  // Having neither field names nor attribute rows is accepted and leaves the columns unchanged.
  EXPECT_EQ(_withPairedLandUseLabels(t, {"DLBM"}, std::nullopt, std::nullopt, {}).columns,
            t.columns);
}

}  // namespace
