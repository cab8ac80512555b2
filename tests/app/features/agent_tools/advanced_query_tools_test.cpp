// "advanced_query" on an in-memory map: how the nested query is read (logic words, the depth
// limit, refused operators, empty roots), which rows match, and the filter and highlight it
// can leave on the map, each confirmed from the map afterwards. The highlight is confirmed only
// once the camera had time to arrive: the clock is stepped one settle pause at a time.
#include "features/agent_tools/advanced_query_tools.h"
#include "attribute_table_map.h"
#include "core/app_clock.h"
#include "features/agent_tools/map_state_tools.h"
#include "settling_call.h"
#include "tool_fixture.h"

#include <QDeadlineTimer>

using namespace terrakit;
using namespace terrakit::test;

namespace {

Json cond(const char* field, const char* op, const char* value) {
  return Json{{"field", field}, {"op", op}, {"value", value}};
}

QList<int> indicesOf(const Json& features) {
  QList<int> out;
  for (const Json& f : features) out << f["index"].get<int>();
  return out;
}

// A query whose innermost group sits `depth` levels below the root and holds one condition.
Json nested(int depth, const Json& leaf) {
  Json node{{"conditions", Json::array({leaf})}};
  for (int i = 0; i < depth; ++i) node = Json{{"groups", Json::array({node})}};
  return node;
}

class AdvancedQuery : public ToolFixture {
protected:
  void SetUp() override {
    ToolFixture::SetUp();
    AppClock::setCurrent(&clock);
    context.bridge = &tables;
    tables.viewport = viewAt({100, 20, 100.1, 20.1});  // far from every layer
    tables.addTable(
        "f", {QStringLiteral("地类"), QStringLiteral("面积")},
        {AttrMap{{"地类", "乔木林"}, {"面积", "12"}}, AttrMap{{"地类", "灌木林"}, {"面积", "5"}},
         AttrMap{{"地类", "草地"}, {"面积", "30"}}, AttrMap{{"地类", "乔木林"}, {"面积", "8"}}});
  }
  void TearDown() override { AppClock::setCurrent(nullptr); }

  using Run = SettledCall;
  Run run(const Json& args) {
    return callSettling(registry, QStringLiteral("advanced_query"), args, context, clock);
  }
  ToolResult query(const Json& q, const char* apply = nullptr, const char* layer = "f") {
    Json args{{"layer_id", layer}, {"query", q}};
    if (apply) args["apply"] = apply;
    return run(args).result;
  }

  AttributeTableMap tables;
  ManualClock clock;
};

TEST_F(AdvancedQuery, LogicWordsJoinConditions) {
  const Json either = Json::array({cond("地类", "=", "乔木林"), cond("地类", "=", "灌木林")});
  struct Case {
    Json logic;
    QList<int> matched;
  };
  // Nested groups reach the tool as the model wrote them; the root's logic the schema limits.
  const Case cases[] = {{"or", {0, 1, 3}}, {"OR", {0, 1, 3}}, {"Or", {0, 1, 3}}, {"XOR", {}},
                        {"and", {}},       {Json(), {}},      {Json(5), {}}};
  for (const Case& c : cases) {
    Json group{{"conditions", either}};
    if (!c.logic.is_null()) group["logic"] = c.logic;
    const ToolResult r = query(Json{{"groups", Json::array({group})}});
    SCOPED_TRACE(c.logic.dump());
    ASSERT_EQ(r.status, ToolExecutionStatus::success) << r.summary.toStdString();
    EXPECT_EQ(indicesOf(r.data["features"]), c.matched);
  }
  EXPECT_FALSE(advanced_query_tools::_Node::parse(Json{{"logic", "or"}}).andJoin);
  EXPECT_TRUE(advanced_query_tools::_Node::parse(Json{{"logic", "XOR"}}).andJoin);
  EXPECT_EQ(indicesOf(query(Json{{"logic", "OR"}, {"conditions", either}}).data["features"]),
            (QList<int>{0, 1, 3}));
  // (乔木林 OR 灌木林) AND 面积 > 10
  const ToolResult r =
      query(Json{{"logic", "AND"},
                 {"conditions", Json::array({cond("面积", ">", "10")})},
                 {"groups", Json::array({Json{{"logic", "OR"}, {"conditions", either}}})}});
  EXPECT_EQ(r.summary, QStringLiteral("匹配到 1 个要素。"));
  EXPECT_EQ(r.data,
            (Json{{"total", 1},
                  {"returned", 1},
                  {"applied", "none"},
                  {"features",
                   Json::array({Json{{"index", 0},
                                     {"attributes", {{"地类", "乔木林"}, {"面积", "12"}}}}})}}));
}

TEST_F(AdvancedQuery, QueriesTheToolRefuses) {
  const Json leaf = cond("面积", ">", "1");
  struct Case {
    Json query;
    const char* summary;
  };
  // What the registry's schema check lets through (it looks no deeper than the root's keys).
  const Case cases[] = {
      {nested(9, leaf), "查询嵌套过深。"},
      {nested(6, cond("面积", "like", "1")),
       "不支持的运算符 \"like\"（空间条件请用空间分析工具）。"},
      {Json::object(), "查询条件为空。"},
      {Json{{"conditions", Json::array({cond("", "=", "1"), cond("树种", "=", "1")})}},
       "字段不存在：, 树种。可用字段：地类, 面积"},
  };
  for (const Case& c : cases) {
    const ToolResult r = query(c.query);
    SCOPED_TRACE(c.query.dump());
    EXPECT_EQ(r.status, ToolExecutionStatus::failure);
    EXPECT_EQ(r.summary.toStdString(), std::string(c.summary));
  }
  // The same rules where the schema would have stopped the model first.
  const auto refusal = [](const Json& q) {
    try {
      advanced_query_tools::_Node::parse(q);
    } catch (const advanced_query_tools::_QueryError& e) {
      return e.message();
    }
    return QString();
  };
  EXPECT_EQ(refusal(Json::array({leaf})), QStringLiteral("query 必须是对象。"));
  EXPECT_EQ(refusal(Json{{"groups", Json::array({"x"})}}), QStringLiteral("query 必须是对象。"));
  EXPECT_EQ(refusal(Json{{"conditions", Json::array({cond("面积", "like", "1")})}}),
            QStringLiteral("不支持的运算符 \"like\"（空间条件请用空间分析工具）。"));
  EXPECT_TRUE(advanced_query_tools::_Node::parse(
                  Json{{"conditions", Json::array({Json{{"field", "面积"}, {"op", ">"}}})}})
                  .isEmpty());

  const ToolResult eight = query(nested(8, leaf));
  EXPECT_EQ(eight.status, ToolExecutionStatus::success) << eight.summary.toStdString();
  EXPECT_EQ(eight.data["total"], 4);
  // Groups that are all empty still make a query, and it holds for every feature.
  EXPECT_EQ(query(Json{{"groups", Json::array({Json::object()})}}).data["total"], 4);
  EXPECT_EQ(query(Json{{"conditions", Json::array({leaf})}}, nullptr, "nope").summary,
            QStringLiteral("找不到 id 为 \"nope\" 的矢量图层。"));
  EXPECT_EQ(
      callWithoutMap("advanced_query", Json{{"layer_id", "f"}, {"query", Json::object()}}).summary,
      kNoMap);
}

TEST_F(AdvancedQuery, FilterShowsOnlyTheMatches) {
  const Json q{{"conditions", Json::array({cond("面积", ">=", "10")})}};
  const ToolResult r = query(q, "filter");
  ASSERT_EQ(r.status, ToolExecutionStatus::success) << r.summary.toStdString();
  EXPECT_EQ(r.summary, QStringLiteral("匹配到 2 个要素，已筛选显示。"));
  EXPECT_EQ(r.data["applied"], "filter");
  EXPECT_EQ(tables.filters["f"], Json::array({Json{{"advanced", q}}}));
  EXPECT_EQ(tables.layer("f")->visibleFeatureCount, 2);

  // No match changes nothing on the map.
  tables.filters.clear();
  const ToolResult none =
      query(Json{{"conditions", Json::array({cond("面积", ">", "99")})}}, "filter");
  EXPECT_EQ(none.status, ToolExecutionStatus::success);
  EXPECT_EQ(none.summary, QStringLiteral("匹配到 0 个要素。"));
  EXPECT_EQ(none.data["applied"], "none");
  EXPECT_TRUE(tables.filters.isEmpty());

  // A filter the map does not show is reported, unless it keeps every feature anyway.
  tables.ignoreFilter = true;
  tables.layer("f")->visibleFeatureCount.reset();
  const ToolResult unseen = query(q, "filter");
  EXPECT_EQ(unseen.status, ToolExecutionStatus::failure);
  EXPECT_EQ(unseen.summary, QStringLiteral("已发起筛选操作，但未能确认地图显示已更新。"));
  EXPECT_EQ(unseen.data, (Json{{"layer_id", "f"}, {"expected_visible", 2}, {"actual_visible", 4}}));
  EXPECT_EQ(
      query(Json{{"conditions", Json::array({cond("面积", ">", "0")})}}, "filter").data["applied"],
      "filter");
}

TEST_F(AdvancedQuery, HighlightWaitsForTheCameraAndCapsTheFeatures) {
  QList<AttrMap> rows;
  for (int i = 0; i < 6000; ++i) rows << AttrMap{{"n", QString::number(i)}};
  tables.addTable("big", {QStringLiteral("n")}, rows);
  tables.viewportReadsToLand = 2;  // the camera arrives at the third read after the move
  const Run run = this->run(Json{{"layer_id", "big"},
                                 {"query", {{"conditions", Json::array({cond("n", "<", "5000")})}}},
                                 {"apply", "highlight"}});
  const ToolResult& r = run.result;
  ASSERT_EQ(r.status, ToolExecutionStatus::success) << r.summary.toStdString();
  EXPECT_FALSE(run.finishedAtOnce);
  EXPECT_EQ(run.waits, 2);
  EXPECT_EQ(r.summary, QStringLiteral("匹配到 5000 个要素，已高亮。"));
  EXPECT_EQ(r.data["total"], 5000);
  EXPECT_EQ(r.data["returned"], 50);
  EXPECT_EQ(r.data["applied"], "highlight");
  EXPECT_EQ(tables.highlightedLayerId, QStringLiteral("big"));
  EXPECT_EQ(tables.highlightedIndices.size(), 2000);
  EXPECT_EQ(tables.highlightedIndices.last(), 1999);
}

TEST_F(AdvancedQuery, AHighlightTheMapNeverShowsIsReported) {
  tables.viewportReadsToLand.reset();  // the view never moves
  const Json q{{"conditions", Json::array({cond("地类", "=", "乔木林")})}};
  const Run run = this->run(Json{{"layer_id", "f"}, {"query", q}, {"apply", "highlight"}});
  const ToolResult& r = run.result;
  EXPECT_EQ(r.status, ToolExecutionStatus::failure);
  EXPECT_EQ(run.waits, map_state_tools::kSettleWaits);
  EXPECT_EQ(r.summary, QStringLiteral("已发起高亮匹配要素操作，但未能确认地图状态已更新。"));
  EXPECT_EQ(r.data, (Json{{"action", "advanced_query_highlight"},
                          {"expected_layer_id", "f"},
                          {"expected_feature_indices", {0, 3}},
                          {"actual_selection", nullptr},
                          {"actual_viewport_bounds", {100, 20, 100.1, 20.1}}}));

  // One match is selected as well, which confirms it at once.
  const Run one =
      this->run(Json{{"layer_id", "f"},
                     {"query", {{"conditions", Json::array({cond("地类", "=", "草地")})}}},
                     {"apply", "highlight"}});
  EXPECT_EQ(one.result.status, ToolExecutionStatus::success) << one.result.summary.toStdString();
  EXPECT_EQ(one.waits, 0);
}

}  // namespace
