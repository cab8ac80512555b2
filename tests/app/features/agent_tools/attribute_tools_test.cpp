// The attribute table tools on an in-memory map: conditions matched by the shared rule through
// "query_attributes", the 50-feature cap and what is said about partly loaded layers, land-use
// codes named from the row's DLMC, codebook and dictionary names with one lookup per code,
// "summarize_field"'s numeric and category statistics, and "export_table_csv" behind the
// export gate.
#include "features/agent_tools/attribute_tools.h"
#include "attribute_table_map.h"
#include "core/agent/agent_session_state.h"
#include "core/async/when_finished.h"
#include "tool_fixture.h"

#include <QDeadlineTimer>

using namespace terrakit;
using namespace terrakit::test;

namespace {

// Builds one row from UTF-8 literals, so Chinese field names and values arrive intact. A field
// that is not listed is absent from the row, which is not the same input as a field listed with
// "".
AttrMap row(std::initializer_list<std::pair<const char*, const char*>> values) {
  AttrMap out;
  for (const auto& [k, v] : values) out.insert(QString::fromUtf8(k), QString::fromUtf8(v));
  return out;
}

// Reads the "index" of each returned feature, its position among the layer's rows counted from 0.
// Comparing the whole list checks which rows matched and also the order they come back in.
QList<int> indicesOf(const Json& features) {
  QList<int> out;
  for (const Json& f : features) out << f["index"].get<int>();
  return out;
}

// Gives the keys in the order the object holds them, so a test can pin the order in which a result
// is written and not just its contents.
QStringList keysOf(const Json& object) {
  QStringList out;
  for (auto it = object.begin(); it != object.end(); ++it) out << fromStd(it.key());
  return out;
}

// Runs the tools through the registry against an in-memory map and a dictionary store that counts
// its lookups. Tests fill the map with tables, call a tool by name and read its status, its
// summary for the model and its data. The session in the context carries the project codebook,
// which is how a test puts its own code names in front of the dictionary's.
class AttributeTools : public ToolFixture {
protected:
  void SetUp() override {
    ToolFixture::SetUp();
    // The store is reached through one process-wide pointer, so it has to be set before a tool
    // translates a code.
    ForestryDictStore::setInstance(&dict);
    context.bridge = &tables;
    context.session = std::make_shared<AgentSessionState>(QStringLiteral("s1"));
  }
  // The dictionary is a member of this fixture and is destroyed with it. Clearing the pointer here
  // keeps later tests from reaching a dead object.
  void TearDown() override { ForestryDictStore::setInstance(nullptr); }

  // The conditions are passed on as raw JSON, so a test can also send elements the tool has to
  // drop.
  ToolResult query(const QString& layer, const Json& conditions) {
    return call("query_attributes", Json{{"layer_id", toStd(layer)}, {"conditions", conditions}});
  }
  ToolResult summarize(const QString& layer, const QString& field) {
    return call("summarize_field", Json{{"layer_id", toStd(layer)}, {"field", toStd(field)}});
  }
  // A layer "n" of `count` rows whose field "v" is "x" in the first `matching` rows, "y" after.
  void addXY(int count, int matching) {
    // The matching rows come first, so the indexes are known beforehand: addXY(130, 120) gives "x"
    // at 0 to 119 and "y" at 120 to 129.
    QList<AttrMap> rows;
    for (int i = 0; i < count; ++i)
      rows << AttrMap{{QStringLiteral("v"), i < matching ? "x" : "y"}};
    tables.addTable("n", {QStringLiteral("v")}, rows);
  }

  AttributeTableMap tables;
  CountingDictStore dict;
};

// ---- matching -----------------------------------------------------------------------------

TEST_F(AttributeTools, ConditionsMatchByTheSharedRule) {
  // The cases below name these rows by position: 0 is " 12.5 ", 1 is "abc", 2 is "10", 3 is "a"
  // and 4 is "x10y".
  tables.addTable("t", {QStringLiteral("面积")},
                  {row({{"面积", " 12.5 "}}), row({{"面积", "abc"}}), row({{"面积", "10"}}),
                   row({{"面积", "a"}}), row({{"面积", "x10y"}})});
  struct Case {
    const char* op;
    const char* value;
    QList<int> matched;
  };
  // The condition "=" with "010" finds only row 2, since 010 and 10 are the same number, while
  // "x10y" is no number and differs as text.
  const Case cases[] = {
      {">", "10", {0}},                  // " 12.5 " is a number, "abc" is not
      {"!=", "abc", {0, 2, 3, 4}},       // texts compared when one side is no number
      {"=", "010", {2}},                 // both numbers
      {"=", "A", {}},                    // texts exactly, case counts
      {"contains", "X1", {}},            // case-sensitive
      {"contains", "x1", {4}},           //
      {"contains", "", {0, 1, 2, 3, 4}}  // "" is in every text
  };
  for (const Case& c : cases) {
    const ToolResult r =
        query("t", Json::array({Json{{"field", "面积"}, {"op", c.op}, {"value", c.value}}}));
    // Set before the checks so that a failure inside the loop says which operator and value it
    // belongs to.
    SCOPED_TRACE(std::string(c.op) + " " + c.value);
    ASSERT_EQ(r.status, ToolExecutionStatus::success) << r.summary.toStdString();
    EXPECT_EQ(indicesOf(r.data["features"]), c.matched);
    EXPECT_EQ(r.data["matched_count"], c.matched.size());
  }
  // An operator outside the seven matches nothing (the registry's schema check stops the
  // model's own calls before).
  EXPECT_FALSE(
      (AttributeCondition{QStringLiteral("面积"), QStringLiteral("like"), QStringLiteral("1")}.test(
          row({{"面积", "1"}}))));
  // Values the model gives as numbers are compared as their text.
  const QList<AttributeCondition> parsed =
      parseAttributeConditions(Json::array({Json{{"field", "面积"}, {"op", "="}, {"value", 10}}}));
  ASSERT_EQ(parsed.size(), 1);
  EXPECT_TRUE(parsed[0].test(row({{"面积", "10"}})));
  // Several conditions are AND-ed.
  const ToolResult both =
      query("t", Json::array({Json{{"field", "面积"}, {"op", "!="}, {"value", "a"}},
                              Json{{"field", "面积"}, {"op", "contains"}, {"value", "1"}}}));
  // Row 1, "abc", has no "1" and row 3 is "a" itself, so each fails one of the two conditions.
  // Rows 0, 2 and 4 pass both.
  EXPECT_EQ(indicesOf(both.data["features"]), (QList<int>{0, 2, 4}));
}

TEST_F(AttributeTools, QueryRefusesMissingLayersConditionsAndFields) {
  // The only row has no 面积, yet the refusal below offers it as available: the names come from the
  // layer's field list and not from the rows.
  tables.addTable("t", {QStringLiteral("A"), QStringLiteral("面积")}, {row({{"A", "1"}})});
  tables.addLayer("r", QStringLiteral("影像"), "raster");
  const Json one = Json::array({Json{{"field", "A"}, {"op", "="}, {"value", "1"}}});
  EXPECT_EQ(query("nope", one).summary, QStringLiteral("找不到 id 为 \"nope\" 的矢量图层。"));
  // A raster layer exists on the map but has no attribute table, so it gets the same answer as an
  // unknown id.
  EXPECT_EQ(query("r", one).summary, QStringLiteral("找不到 id 为 \"r\" 的矢量图层。"));
  const ToolResult empty =
      query("t", Json::array({Json{{"field", ""}, {"op", "="}, {"value", "1"}},
                              Json{{"field", ""}, {"op", ">"}, {"value", "2"}}}));
  // When every condition is dropped for its empty field name, the query is refused. Going on with
  // no conditions would match every feature.
  EXPECT_EQ(empty.status, ToolExecutionStatus::failure);
  EXPECT_EQ(empty.summary, QStringLiteral("未提供有效的过滤条件。"));
  // Elements without all three keys give no condition either.
  EXPECT_TRUE(parseAttributeConditions(Json::array({"A = 1", Json{{"field", "A"}, {"op", "="}}}))
                  .isEmpty());
  const ToolResult missing =
      query("t", Json::array({Json{{"field", "B"}, {"op", "="}, {"value", "1"}},
                              Json{{"field", "a"}, {"op", "="}, {"value", "1"}},
                              Json{{"field", "B"}, {"op", ">"}, {"value", "2"}}}));
  // B is asked for twice but named once, and the names keep the order in which they were first
  // used. The "a" is missing although "A" exists, because field names are compared with their
  // case.
  EXPECT_EQ(missing.summary, QStringLiteral("字段不存在：B, a。可用字段：A, 面积"));
  EXPECT_EQ(
      callWithoutMap("query_attributes", Json{{"layer_id", "t"}, {"conditions", one}}).summary,
      kNoMap);
}

// ---- how much was looked at ----------------------------------------------------------------

TEST_F(AttributeTools, MoreThanFiftyMatchesAreCutAndSaidSo) {
  // 120 matches are well over the cap of 50, and the 10 rows of "y" stay below it for the second
  // query.
  addXY(130, 120);
  const ToolResult r = query("n", Json::array({Json{{"field", "v"}, {"op", "="}, {"value", "x"}}}));
  EXPECT_EQ(r.status, ToolExecutionStatus::partial);
  EXPECT_EQ(r.summary, QStringLiteral("匹配到 120 个要素，仅返回前 50 个。"));
  // The order of the keys is part of the check, so moving a field within the result fails even
  // when the values stay the same.
  EXPECT_EQ(keysOf(r.data), (QStringList{"total_count", "processed_count", "loadedCount",
                                         "totalFeatureCount", "matched_count", "sampled",
                                         "null_count", "complete", "dictionary_translation_status",
                                         "total", "returned", "truncated", "features"}));
  EXPECT_EQ(r.data["total"], 120);
  EXPECT_EQ(r.data["returned"], 50);
  EXPECT_EQ(r.data["truncated"], true);
  // All 130 rows were examined and the count of 120 is exact. The result still counts as sampled
  // and not complete, because only part of the matching features is handed back.
  EXPECT_EQ(r.data["sampled"], true);
  EXPECT_EQ(r.data["complete"], false);
  EXPECT_EQ(r.data["total_count"], 130);
  EXPECT_EQ(indicesOf(r.data["features"]).first(), 0);
  // The cut keeps the first matches in row order, so the indexes run from 0 to 49.
  EXPECT_EQ(indicesOf(r.data["features"]).last(), 49);
  // The field "v" has neither a codebook entry nor a dictionary, so there was nothing to
  // translate, which is told apart from a translation that failed.
  EXPECT_EQ(r.data["dictionary_translation_status"],
            (Json{{"status", "not_applicable"}, {"translated_count", 0}, {"unknown_count", 0}}));

  const ToolResult few =
      query("n", Json::array({Json{{"field", "v"}, {"op", "="}, {"value", "y"}}}));
  EXPECT_EQ(few.status, ToolExecutionStatus::success);
  EXPECT_EQ(few.summary, QStringLiteral("匹配到 10 个要素。"));
  EXPECT_EQ(few.data["complete"], true);
}

TEST_F(AttributeTools, PartlyLoadedLayersAreNamedAsSuch) {
  addXY(130, 120);
  // Only 10 rows match "y", far below the cap, so the partial status in this test can come only
  // from how the layer was loaded.
  const Json cond = Json::array({Json{{"field", "v"}, {"op", "="}, {"value", "y"}}});
  // This is a reference to the map's own layer, so the changes made below are seen by the next
  // call without adding the table again.
  LayerSummary& layer = *tables.layer("n");
  // The source stopped at the rows loaded.
  layer.truncated = true;
  // The total equals the rows loaded, so the counts alone look complete and only the truncated
  // flag tells that data is missing.
  layer.totalFeatureCount = 130;
  ToolResult r = query("n", cond);
  EXPECT_EQ(r.status, ToolExecutionStatus::partial);
  EXPECT_EQ(
      r.summary,
      QStringLiteral(
          "图层加载不完整，仅检查当前已加载的 130 个要素，其中匹配 10 个；不能代表全部数据。"));
  EXPECT_EQ(r.data["source_truncated"], true);
  EXPECT_EQ(r.data["sampled"], true);
  // More features than rows loaded.
  layer.totalFeatureCount = 500;
  r = query("n", cond);
  // The truncated flag is still set here, but a known larger total takes precedence: the text
  // gives 130/500, and "source_truncated" is left out of the data.
  EXPECT_EQ(r.summary,
            QStringLiteral("仅检查已加载的 130/500 个要素，其中匹配 10 个；不能代表全部数据。"));
  EXPECT_FALSE(r.data.contains("source_truncated"));
  // The total follows the source's 500 features, while "loadedCount" stays at the 130 rows that
  // could be examined.
  EXPECT_EQ(r.data["total_count"], 500);
  EXPECT_EQ(r.data["totalFeatureCount"], 500);
  EXPECT_EQ(r.data["loadedCount"], 130);

  // The field summary follows the same two cases as the query, with wording of its own.
  const ToolResult s = summarize("n", "v");
  EXPECT_EQ(s.status, ToolExecutionStatus::partial);
  EXPECT_EQ(s.summary,
            QStringLiteral("字段「v」仅统计已加载的 130/500 个要素，不能代表全部数据。"));
  // Setting the total back to 130 leaves only the flag, so the summary changes to the text without
  // a ratio.
  layer.totalFeatureCount = 130;
  EXPECT_EQ(
      summarize("n", "v").summary,
      QStringLiteral("图层加载不完整，字段「v」仅统计当前已加载的 130 个要素，不能代表全部数据。"));
}

// ---- names of codes ------------------------------------------------------------------------

TEST_F(AttributeTools, LandUseCodesTakeTheRowsOwnName) {
  // DLMC holds the name for the code in DLBM of the same row. Both rows carry 031, but only the
  // first has a name beside it.
  tables.addTable("d", {QStringLiteral("DLBM"), QStringLiteral("DLMC"), QStringLiteral("备注")},
                  {row({{"DLBM", "031"}, {"DLMC", " 有林地 "}, {"备注", ""}}),
                   row({{"DLBM", "031"}, {"DLMC", ""}, {"备注", "b"}})});
  const ToolResult r =
      query("d", Json::array({Json{{"field", "DLBM"}, {"op", "="}, {"value", "031"}}}));
  ASSERT_EQ(r.status, ToolExecutionStatus::success) << r.summary.toStdString();
  const Json& f = r.data["features"];
  // The name is trimmed where it stands in for the code, while the DLMC value itself is returned
  // with its spaces.
  EXPECT_EQ(f[0]["attributes"], (Json{{"DLBM", "有林地"}, {"DLMC", " 有林地 "}, {"备注", ""}}));
  EXPECT_EQ(f[0]["attribute_details"], (Json{{"DLBM",
                                              {{"code", "031"},
                                               {"label", "有林地"},
                                               {"dictionary_source", "paired_field"},
                                               {"translation_status", "translated"}}}}));
  // A query translates row by row: the second row does not borrow the name the first one gives for
  // the same code. The raw code stays in the text so that it is not lost.
  EXPECT_EQ(f[1]["attributes"]["DLBM"], "未知（代码：031）");
  EXPECT_EQ(f[1]["attribute_details"]["DLBM"]["dictionary_source"], "missing");
  EXPECT_EQ(f[1]["attribute_details"]["DLBM"]["label"], "未知");
  EXPECT_EQ(r.data["null_count"], 2);  // 备注 of the first, DLMC of the second
  EXPECT_EQ(r.data["dictionary_translation_status"],
            (Json{{"status", "partial"}, {"translated_count", 1}, {"unknown_count", 1}}));
}

TEST_F(AttributeTools, CodebookAndDictionaryNameEachCodeOnce) {
  // The codebook has a general entry for "lz" and one for QI_YUAN that holds only in the layer
  // with id "c". The column is called LZ, so codebook fields are found regardless of case.
  context.session->setCodebook(
      ProjectCodebook::fromJson(Json{{"fields", {{"lz", {{"1", "针叶"}}}}},
                                     {"layerFields", {{"c", {{"QI_YUAN", {{"3", "飞播"}}}}}}}}));
  QList<AttrMap> rows;
  // 40 rows stay below the cap, so all of them are returned. QI_YUAN runs through 1, 2, 3, 9 and
  // LZ alternates between 1 and 7, which gives ten rows for each QI_YUAN code and twenty for each
  // LZ code.
  for (int i = 0; i < 40; ++i) {
    rows << row({{"QI_YUAN", i % 4 == 0   ? "1"
                             : i % 4 == 1 ? "2"
                             : i % 4 == 2 ? "3"
                                          : "9"},
                 {"LZ", i % 2 == 0 ? "1" : "7"},
                 {"名称", "甲"}});
  }
  tables.addTable("c", {QStringLiteral("QI_YUAN"), QStringLiteral("LZ"), QStringLiteral("名称")},
                  rows);
  const ToolResult r =
      query("c", Json::array({Json{{"field", "名称"}, {"op", "="}, {"value", "甲"}}}));
  // Codes without a name do not lower the status. They show only in the translation counts, since
  // the features themselves are all there.
  ASSERT_EQ(r.status, ToolExecutionStatus::success) << r.summary.toStdString();
  // The codebook names 3 (this layer's) and LZ 1; the dictionary is asked once for 1, 2 and 9.
  EXPECT_EQ(dict.lookups, 3);
  const Json& f = r.data["features"];
  EXPECT_EQ(f[0]["attributes"], (Json{{"QI_YUAN", "天然"}, {"LZ", "针叶"}, {"名称", "甲"}}));
  EXPECT_EQ(f[0]["attribute_details"]["QI_YUAN"], (Json{{"code", "1"},
                                                        {"label", "天然"},
                                                        {"dictionary_source", "built_in"},
                                                        {"dictionary", "origin"},
                                                        {"translation_status", "translated"}}));
  EXPECT_EQ(f[0]["attribute_details"]["LZ"]["dictionary_source"], "project");
  EXPECT_EQ(f[1]["attributes"]["LZ"], "未知（代码：7）");  // a codebook field without this code
  EXPECT_EQ(f[1]["attribute_details"]["LZ"]["dictionary_source"], "project");
  // QI_YUAN also has a built-in dictionary, but the codebook's name for 3 is used and the
  // dictionary is not asked for it.
  EXPECT_EQ(f[2]["attributes"]["QI_YUAN"], "飞播");
  EXPECT_EQ(f[3]["attributes"]["QI_YUAN"], "未知（代码：9）");
  // A code the dictionary does not know still names the dictionary as its source, so it is clear
  // where the name was looked for.
  EXPECT_EQ(f[3]["attribute_details"]["QI_YUAN"]["dictionary_source"], "built_in");
  // A column with no code names gets no details entry, and its value passes through unchanged.
  EXPECT_FALSE(f[0]["attribute_details"].contains("名称"));
  // 40 QI_YUAN values: 30 named, 10 unknown; 40 LZ values: 20 named, 20 unknown.
  EXPECT_EQ(r.data["dictionary_translation_status"],
            (Json{{"status", "partial"}, {"translated_count", 50}, {"unknown_count", 30}}));
}

TEST_F(AttributeTools, DictionaryAnswersMayComeLater) {
  QList<AttrMap> rows;
  // Nine rows share the codes 1, 2 and 5, three rows each. The store knows the first two and has
  // no entry for 5.
  for (int i = 0; i < 9; ++i) rows << row({{"QI_YUAN", i % 3 == 0 ? "1" : i % 3 == 1 ? "2" : "5"}});
  tables.addTable("q", {QStringLiteral("QI_YUAN")}, rows);
  dict.deferAnswers = true;
  // The future is kept here because the tool cannot finish yet: this test has to answer the
  // lookups while the tool waits for them.
  const QFuture<ToolResult> f = registry.dispatch(
      QStringLiteral("summarize_field"), Json{{"layer_id", "q"}, {"field", "QI_YUAN"}}, context);
  int answered = 0;
  // If an answer never reached the tool, the loop would run forever. The deadline turns that into
  // a failed assertion.
  const QDeadlineTimer guard(kHangGuardMs);
  // Each round lets queued work run and then answers what has been asked so far. Adding up the
  // answers gives 3 whether the tool asks for all codes at once or one after another.
  while (!f.isFinished() && !guard.hasExpired()) {
    QCoreApplication::processEvents();
    answered += dict.answerPending();
  }
  ASSERT_TRUE(f.isFinished());
  EXPECT_EQ(answered, 3);
  const ToolResult r = f.result();
  ASSERT_EQ(r.status, ToolExecutionStatus::success) << r.summary.toStdString();
  EXPECT_EQ(r.data["topValues"][0]["value"], "天然");
  EXPECT_EQ(r.data["topValues"][2]["value"], "未知（代码：5）");
  // The counts are of rows and not of codes: two known codes with three rows each make 6, and the
  // unknown code makes 3.
  EXPECT_EQ(r.data["dictionary_translation_status"],
            (Json{{"status", "partial"}, {"translated_count", 6}, {"unknown_count", 3}}));
}

// Drives the translator directly, in the order the tools depend on: note the code, resolve, and
// only then read the translation. It is a plain test without the fixture, so it installs and
// removes the dictionary store itself.
TEST(AttributeTranslation, ConflictingNamesAreListedInTextOrder) {
  CountingDictStore dict;
  ForestryDictStore::setInstance(&dict);
  const ProjectCodebook none;
  attribute_tools::_Translator t(none, QStringLiteral("d"), {QStringLiteral("DLBM")});
  // The 3 is the number of rows with this code, which comes back below as the conflict count. The
  // returned slot is the handle for reading the result later.
  const int slot = t.note(0, QStringLiteral("031"), std::nullopt, 3,
                          {QStringLiteral("有林地"), QStringLiteral("灌木林地")});
  // The checks read the result straight afterwards, so they count on nothing being left to wait
  // for here: no lookup is deferred in this test.
  startDetached(t.resolve());
  ForestryDictStore::setInstance(nullptr);
  EXPECT_EQ(t.translated(slot).value, QStringLiteral("名称冲突（代码：031）"));
  // Neither candidate is picked. The label says that the names conflict, and both are listed so
  // that the model can put the choice to the user.
  EXPECT_EQ(*t.translated(slot).details, (Json{{"code", "031"},
                                               {"label", "名称冲突"},
                                               {"dictionary_source", "paired_field_conflict"},
                                               {"translation_status", "conflict"},
                                               {"candidate_labels", {"有林地", "灌木林地"}}}));
  EXPECT_EQ(t.tally().toJson(), (Json{{"status", "partial"},
                                      {"translated_count", 0},
                                      {"unknown_count", 0},
                                      {"conflict_count", 3}}));
}

TEST(AttributeTranslation, TallyStatusFollowsItsCounters) {
  struct Case {
    qint64 translated, unknown, conflict;
    const char* status;
  };
  // Only translated codes give "complete", only unknown ones "unknown", and none at all
  // "not_applicable". A mixture gives "partial", and so does a single conflict even when nothing
  // else was counted.
  const Case cases[] = {{0, 0, 0, "not_applicable"}, {2, 0, 0, "complete"}, {0, 2, 0, "unknown"},
                        {1, 1, 0, "partial"},        {1, 0, 1, "partial"},  {0, 0, 1, "partial"}};
  for (const Case& c : cases) {
    const attribute_tools::_TranslationTally t{c.translated, c.unknown, c.conflict};
    EXPECT_EQ(t.status(), QString::fromLatin1(c.status));
    // The conflict count is written only when it is above zero, so ordinary results keep the two
    // counters alone.
    EXPECT_EQ(t.toJson().contains("conflict_count"), c.conflict > 0);
  }
}

// ---- summarize_field -------------------------------------------------------------------------

TEST_F(AttributeTools, AFieldIsNumericWhenFourFifthsOfItsValuesAre) {
  QList<AttrMap> eight, seven;
  // Both layers have ten values. The first has 8 numbers, exactly four fifths and just enough; the
  // second has 7 and falls short.
  for (int i = 0; i < 10; ++i) {
    eight << row({{"v", i < 8 ? qPrintable(QString::number(i + 1)) : "abc"}});
    seven << row({{"v", i < 7 ? qPrintable(QString::number(i + 1)) : "abc"}});
  }
  // An empty text and a row without the field both count as null and stay out of the share. If
  // they were included, 8 of 12 would be below four fifths and the field would no longer be
  // numeric.
  eight << row({{"v", ""}}) << row({});
  tables.addTable("eight", {QStringLiteral("v")}, eight);
  tables.addTable("seven", {QStringLiteral("v")}, seven);

  const ToolResult n = summarize("eight", "v");
  ASSERT_EQ(n.status, ToolExecutionStatus::success) << n.summary.toStdString();
  EXPECT_EQ(n.summary, QStringLiteral("字段「v」统计完成。"));
  // The statistics cover the numbers 1 to 8 only: their sum is 36 and the mean 36 / 8 = 4.5. The
  // two "abc" values are left out.
  EXPECT_EQ(n.data["numeric"], (Json{{"sum", 36.0}, {"mean", 4.5}, {"min", 1.0}, {"max", 8.0}}));
  EXPECT_FALSE(n.data.contains("topValues"));
  EXPECT_EQ(n.data["null_count"], 2);
  EXPECT_EQ(n.data["nonNullCount"], 10);
  EXPECT_EQ(n.data["featureCount"], 12);
  // Eight numbers and "abc" make nine distinct values; nulls are not counted as one.
  EXPECT_EQ(n.data["distinctCount"], 9);
  EXPECT_EQ(
      keysOf(n.data),
      (QStringList{"field", "total_count", "processed_count", "loadedCount", "totalFeatureCount",
                   "null_count", "featureCount", "nonNullCount", "distinctCount", "numeric",
                   "sampled", "truncated", "complete", "dictionary_translation_status"}));

  const ToolResult t = summarize("seven", "v");
  EXPECT_FALSE(t.data.contains("numeric"));
  // Seven different numbers and "abc" make eight categories, with "abc" first because it occurs
  // three times.
  ASSERT_EQ(t.data["topValues"].size(), 8u);
  EXPECT_EQ(t.data["topValues"][0], (Json{{"value", "abc"}, {"count", 3}}));
}

TEST_F(AttributeTools, MoreThanTwentyCategoriesAreCut) {
  QList<AttrMap> rows;
  // The inner loop runs once for each category and three times for number 5, which makes 23 rows
  // in 21 categories, one more than the list may hold.
  for (int i = 0; i < 21; ++i)
    for (int n = 0; n <= (i == 5 ? 2 : 0); ++n)
      rows << row({{"名称", qPrintable(QStringLiteral("类%1").arg(i))}});
  tables.addTable("k", {QStringLiteral("名称")}, rows);
  const ToolResult r = summarize("k", "名称");
  EXPECT_EQ(r.status, ToolExecutionStatus::partial);
  EXPECT_EQ(r.summary, QStringLiteral("字段「名称」统计完成，类别清单已截断。"));
  EXPECT_EQ(r.data["topValues"].size(), 20u);
  EXPECT_EQ(r.data["topValues"][0], (Json{{"value", "类5"}, {"count", 3}}));  // largest first
  EXPECT_EQ(r.data["truncated"], true);
  EXPECT_EQ(r.data["sampled"], true);
  // The distinct count is the full 21, although the list was cut to 20, so the model can tell how
  // much it does not see.
  EXPECT_EQ(r.data["distinctCount"], 21);
}

TEST_F(AttributeTools, SummaryNamesCodesAndTellsOfConflicts) {
  // The two codes differ in one point: 031 has two different names beside it, while 0101 has one
  // name and one blank.
  tables.addTable(
      "d", {QStringLiteral("DLBM"), QStringLiteral("DLMC")},
      {row({{"DLBM", "031"}, {"DLMC", "有林地"}}), row({{"DLBM", "031"}, {"DLMC", "灌木林地"}}),
       row({{"DLBM", "0101"}, {"DLMC", "水田"}}), row({{"DLBM", "0101"}, {"DLMC", ""}})});
  const ToolResult r = summarize("d", "DLBM");
  EXPECT_EQ(r.status, ToolExecutionStatus::partial);
  EXPECT_EQ(r.summary, QStringLiteral("字段「DLBM」存在代码名称冲突，请核对同行名称。"));
  // A blank name is no rival, so 水田 stands for both rows of 0101. This differs from a query, where
  // a row without a name of its own stays unknown.
  EXPECT_EQ(r.data["topValues"], (Json::array({Json{{"value", "名称冲突（代码：031）"},
                                                    {"code", "031"},
                                                    {"count", 2},
                                                    {"dictionary_source", "paired_field_conflict"}},
                                               Json{{"value", "水田"},
                                                    {"code", "0101"},
                                                    {"count", 2},
                                                    {"dictionary_source", "paired_field"}}})));
  // Every row was examined, so nothing is sampled, but an unsettled name is enough to keep the
  // result from being complete.
  EXPECT_EQ(r.data["complete"], false);
  EXPECT_EQ(r.data["sampled"], false);
  EXPECT_EQ(r.data["dictionary_translation_status"], (Json{{"status", "partial"},
                                                           {"translated_count", 2},
                                                           {"unknown_count", 0},
                                                           {"conflict_count", 2}}));
}

TEST_F(AttributeTools, ADictionaryFieldIsSummarisedByCategories) {
  QList<AttrMap> rows;
  // All ten values are numbers, so by share alone the field would be numeric. A sum or mean of
  // codes says nothing, so a field with a dictionary is listed by category.
  for (int i = 0; i < 10; ++i) rows << row({{"QI_YUAN", i < 7 ? "1" : "2"}});
  tables.addTable("q", {QStringLiteral("QI_YUAN")}, rows);
  const ToolResult r = summarize("q", "QI_YUAN");
  ASSERT_EQ(r.status, ToolExecutionStatus::success) << r.summary.toStdString();
  EXPECT_FALSE(r.data.contains("numeric"));
  EXPECT_EQ(
      r.data["topValues"][0],
      (Json{{"value", "天然"}, {"code", "1"}, {"count", 7}, {"dictionary_source", "built_in"}}));
  EXPECT_EQ(r.data["dictionary_translation_status"],
            (Json{{"status", "complete"}, {"translated_count", 10}, {"unknown_count", 0}}));
  // Ten rows hold two different codes, and each code is looked up once.
  EXPECT_EQ(dict.lookups, 2);
}

TEST_F(AttributeTools, SummaryRefusesMissingFieldsAndLayers) {
  tables.addTable("t", {QStringLiteral("a"), QStringLiteral("b")}, {row({{"a", "1"}})});
  // The field "b" is offered although no row has a value for it, because the choice is taken from
  // the layer's field list.
  EXPECT_EQ(summarize("t", "c").summary, QStringLiteral("字段不存在：\"c\"。可用字段：a, b"));
  EXPECT_EQ(summarize("x", "a").summary, QStringLiteral("找不到 id 为 \"x\" 的矢量图层。"));
  EXPECT_EQ(callWithoutMap("summarize_field", Json{{"layer_id", "t"}, {"field", "a"}}).summary,
            kNoMap);
}

// ---- export_table_csv --------------------------------------------------------------------------

TEST_F(AttributeTools, ExportStartsTheTablesSaveDialogWhenAllowed) {
  tables.addTable("t", {QStringLiteral("a")}, {row({{"a", "1"}})});
  tables.addLayer("r", QStringLiteral("影像"), "raster");
  bool allowed = false;
  // The lambda captures the flag by reference, so changing it later changes the answer without
  // installing a new check.
  context.requireExportPermission = [&] { return QtFuture::makeReadyFuture(allowed); };
  ToolResult r = call("export_table_csv", Json{{"layer_id", "t"}});
  EXPECT_EQ(r.status, ToolExecutionStatus::failure);
  EXPECT_EQ(r.summary, QStringLiteral("登录后可导出文件。"));
  // The refusal has to come before the map is asked: an export started first would show up in this
  // list.
  EXPECT_TRUE(tables.csvExports.isEmpty());

  allowed = true;
  r = call("export_table_csv", Json{{"layer_id", "t"}});
  EXPECT_EQ(r.status, ToolExecutionStatus::success);
  // Success means only that the save dialog was started. The text says so, since the user still
  // has to choose where the file goes.
  EXPECT_EQ(r.summary, QStringLiteral("已发起导出（请在弹出的对话框中选择保存位置）。"));
  EXPECT_EQ(r.data, Json::object());
  EXPECT_EQ(tables.csvExports, QStringList{"t"});
  EXPECT_EQ(call("export_table_csv", Json{{"layer_id", "r"}}).summary,
            QStringLiteral("找不到 id 为 \"r\" 的矢量图层。"));
  // The sign-in check may wait for the user.
  Completer<bool> signIn;
  // The check now hands out a future that nobody has completed, like a sign-in window left open.
  context.requireExportPermission = [&] { return signIn.future(); };
  const QFuture<ToolResult> pending =
      registry.dispatch(QStringLiteral("export_table_csv"), Json{{"layer_id", "t"}}, context);
  // Queued work gets a chance to run first, so a tool that did not wait for the answer would
  // already be finished at the next line.
  QCoreApplication::processEvents();
  EXPECT_FALSE(pending.isFinished());
  signIn.complete(true);
  settle(pending);
  EXPECT_EQ(pending.result().status, ToolExecutionStatus::success);
  // One entry comes from the allowed call and one from the call that waited. The refused call and
  // the raster layer added none.
  EXPECT_EQ(tables.csvExports, (QStringList{"t", "t"}));

  // The map is removed from a copy, so the fixture's own context keeps its bridge.
  ToolContext noMap = context;
  noMap.bridge = nullptr;
  EXPECT_EQ(callWith(noMap, "export_table_csv", Json{{"layer_id", "t"}}).summary, kNoMap);
}

}  // namespace
