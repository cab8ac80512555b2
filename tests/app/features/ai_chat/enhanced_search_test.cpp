/*
 * Checks three stages of a web-search question: whether the user's text takes this route, how the
 * answer and its tool traces become bubble text, and what the chat panel does with a server's
 * reply. The first two call plain functions. The panel tests set the fixture server's reply before
 * they send a question, then read the bubble, the requests received and the map layers.
 */
#include "features/ai_chat/enhanced_search.h"

#include "app/features/ai_chat/route_panel_fixture.h"

#include <gtest/gtest.h>

namespace terrakit {
namespace {

const QByteArray kCompletions = "/ai/chat/completions";

LlmToolTraceEntry searchEntry(QList<WebSearchTraceResult> results) {
  LlmToolTraceEntry entry;
  entry.tool = QStringLiteral("web_search");
  entry.results = std::move(results);
  return entry;
}

WebSearchTraceResult result(const QString& title, const QString& url, const QString& content = {}) {
  return {title, url, content};
}

LlmToolTraceEntry regionEntry(const QString& name, const QString& path, const QString& level) {
  LlmToolTraceEntry entry;
  entry.tool = QStringLiteral("region_lookup");
  RegionTrace region;
  region.name = name;
  region.path = path;
  region.level = level;
  entry.regions = {region};
  return entry;
}

TEST(EnhancedSearchRouteTest, TheRouteTakesWebAndNamedRegionQuestions) {
  // Mentioning the current layer does not settle the choice: measuring its area stays out, but
  // asking for its latest policy goes in. Blank text stays out too.
  const struct {
    const char* text;
    bool takes;
  } cases[] = {
      {"今天西湖区天气", true},
      {"西湖区在哪里", true},
      {"帮我统计当前图层面积", false},
      {"当前图层的最新政策", true},
      {"", false},
      {"  \t\n ", false},
      {"你好", false},
      {"杭州市概况介绍", true},
      {"搜索 最新 新闻", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(shouldUseEnhancedSearchForUserText(QString::fromUtf8(c.text)), c.takes);
  }
}

TEST(EnhancedSearchRouteTest, BubbleTextAddsReferencesFallbacksAndTheLoadedSentence) {
  {
    SCOPED_TRACE("no final answer, results: at most three fallback lines");
    // The third result is wholly empty and is skipped. Of the four left, the fallback shows the
    // first three, yet the references list all four. 乙 has no content, so its line has no colon.
    const QList<LlmToolTraceEntry> traces = {
        searchEntry({result("甲", "https://a.test", "内容 一"), result("乙", "https://b.test"),
                     result("", "", ""), result("丙", "https://c.test", "三"),
                     result("丁", "https://d.test", "四")})};
    const QString text =
        buildEnhancedSearchBubbleContent(QStringLiteral("模型没有生成最终回答"), {}, traces);
    EXPECT_EQ(text, QStringLiteral("我找到了这些可参考的信息：\n- 甲：内容 一\n- 乙\n- 丙：三\n"
                                   "请以参考来源中的最新页面为准。\n\n参考来源\n"
                                   "- [甲](https://a.test)\n- [乙](https://b.test)\n"
                                   "- [丙](https://c.test)\n- [丁](https://d.test)"));
  }
  {
    SCOPED_TRACE("no answer and no usable result: the fixed text");
    // A region with only a name gives a reference but no fallback line, so the fixed sentence is
    // used, and no separators follow the name.
    LlmToolTraceEntry entry = regionEntry("西湖区", "", "");
    const QString text = buildEnhancedSearchBubbleContent({}, {}, {entry});
    EXPECT_TRUE(text.startsWith(QStringLiteral("已找到参考来源，但暂时没有整理出最终回答。")));
    EXPECT_TRUE(text.endsWith(QStringLiteral("参考来源\n- 行政区：西湖区")));
  }
  {
    SCOPED_TRACE("a repeated title|url and region are listed once");
    // Titles and urls are compared trimmed, and repeats are found across entries as well as within
    // one. 乙 has no url, so it is listed as plain text, not as a link.
    const QList<LlmToolTraceEntry> traces = {
        searchEntry({result(" 甲 ", "https://a.test"), result("甲", "https://a.test ")}),
        searchEntry({result("甲", "https://a.test"), result("乙", "")}),
        regionEntry("西湖区", "浙江省 > 杭州市", "区县"),
        regionEntry("西湖区", "浙江省 > 杭州市", "区县")};
    EXPECT_EQ(formatToolTraceReferences(traces),
              QStringLiteral("参考来源\n- [甲](https://a.test)\n- 乙\n"
                             "- 行政区：西湖区 · 浙江省 > 杭州市 · 区县"));
  }
  {
    SCOPED_TRACE("nothing to list: the answer alone");
    EXPECT_EQ(buildEnhancedSearchBubbleContent(QStringLiteral(" 答 "), {}, {searchEntry({})}),
              QStringLiteral("答"));
  }
  {
    SCOPED_TRACE("loaded layers");
    // Blank names are dropped first, so these six count as five. With five, three are named and
    // the total is given; with two, both are named and no total appears.
    EXPECT_EQ(*_loadedRegionBoundarySummary({"A", " B ", "", "C", "D", "E"}),
              QStringLiteral("已将「A、B、C」等 5 个行政区边界加载为新的地图图层。"));
    EXPECT_EQ(*_loadedRegionBoundarySummary({"A", "B"}),
              QStringLiteral("已将「A、B」边界加载为新的地图图层。"));
    EXPECT_FALSE(_loadedRegionBoundarySummary({" "}).has_value());
    // With a region loaded, an answer saying that it could not be is replaced by the loaded
    // sentence; the ordinary answer in the next check is kept below it.
    EXPECT_EQ(buildEnhancedSearchBubbleContent(QStringLiteral("抱歉，我无法加载边界图层。"),
                                               {"西湖区"}, {}),
              QStringLiteral("已将「西湖区」边界加载为新的地图图层。"));
    EXPECT_EQ(buildEnhancedSearchBubbleContent(QStringLiteral("西湖区位于杭州。"), {"西湖区"}, {}),
              QStringLiteral("已将「西湖区」边界加载为新的地图图层。\n\n西湖区位于杭州。"));
  }
}

using EnhancedSearchPanelTest = test::RoutePanelFixture;

const Json kAnswer = {
    {"choices", Json::array({{{"message", {{"content", "西湖区位于杭州市。"}}}}})},
    {"tool_trace",
     Json::array(
         {{{"tool", "web_search"},
           {"results", Json::array({{{"title", "西湖区"}, {"url", "https://x.test"}}})}}})}};

TEST_F(EnhancedSearchPanelTest, AnAnswerFillsTheBubbleWithItsReferencesAndTraces) {
  server.route(kCompletions, test::mivoAnswer(kAnswer));
  exchange(QStringLiteral("西湖区在哪里"));
  ASSERT_EQ(server.requests().size(), 1);
  const Json body = MivoCodec::decodeMap(server.requests()[0].body);
  EXPECT_EQ(body["web_search"], true);
  EXPECT_EQ(body["stream"], false);
  EXPECT_EQ(bubble().content(),
            QStringLiteral("西湖区位于杭州市。\n\n参考来源\n- [西湖区](https://x.test)"));
  EXPECT_FALSE(bubble().pending());
  ASSERT_EQ(bubble().serviceTraces().size(), 1);
  EXPECT_EQ(applied.size(), 1);
  EXPECT_FALSE(panel().status().has_value());
}

TEST_F(EnhancedSearchPanelTest, ServiceFailuresShowTheirMessage) {
  {
    SCOPED_TRACE("401 signs out");
    server.route(kCompletions, test::jsonAnswer({{"message", "登录已过期"}}, 401));
    exchange(QStringLiteral("今天西湖区天气"));
    EXPECT_EQ(bubble().content(), QStringLiteral("⚠️ 登录已过期"));
    EXPECT_TRUE(bubble().serviceTraces().isEmpty());
    EXPECT_EQ(signOuts, 1);
  }
  {
    SCOPED_TRACE("an answer that is no JSON object");
    // Status 200 and valid JSON are not enough: an array is reported as a failure. Only the prefix
    // is checked, so the wording may change.
    server.route(kCompletions, {200, "application/json", "[1]", false});
    exchange(QStringLiteral("今天西湖区天气"));
    EXPECT_TRUE(bubble().content().startsWith(QStringLiteral("⚠️ ")));
    EXPECT_TRUE(applied.isEmpty());
  }
}

TEST_F(EnhancedSearchPanelTest, AServerModelWithoutWebSearchSendsNothing) {
  LlmModel plain;
  plain.id = QStringLiteral("plain");
  plain.label = QStringLiteral("plain");
  auth.signIn("用户", "13800000000");
  panel();
  serverModels.complete({plain});
  // The panel must have taken over the server's list before the question is sent, or the model
  // above would not be the one tested.
  ASSERT_TRUE(test::waitFor([&] { return panel().usesServerModels(); }));
  exchange(QStringLiteral("今天西湖区天气"));
  EXPECT_EQ(bubble().content(), QString::fromUtf16(kNoWebSearchModelText));
  EXPECT_TRUE(server.requests().isEmpty());
}

// The text claims failure although the trace carries a boundary, so the test can show that the
// loaded layer wins. The ring is a triangle whose first point, 120,30, is repeated to close it.
const Json kBoundaryAnswer = {
    {"choices", Json::array({{{"message", {{"content", "抱歉，我无法加载边界图层。"}}}}})},
    {"tool_trace",
     Json::array(
         {{{"tool", "region_lookup"},
           {"name", "西湖区"},
           {"regions",
            Json::array({{{"name", "西湖区"},
                          {"path", "浙江省 > 杭州市"},
                          {"boundary",
                           {{"type", "Polygon"},
                            {"coordinates",
                             Json::array({Json::array(
                                 {Json::array({120, 30}), Json::array({121, 30}),
                                  Json::array({121, 31}), Json::array({120, 30})})})}}}}})}}})}};

TEST_F(EnhancedSearchPanelTest, ReturnedBoundariesBecomeALayerAndTheBubbleSaysSo) {
  realBoundaries = true;
  server.route(kCompletions, test::mivoAnswer(kBoundaryAnswer));
  exchange(QStringLiteral("加载西湖区的边界，红色"));
  ASSERT_EQ(map.layers.size(), 1);
  EXPECT_EQ(map.layers[0].name, QStringLiteral("西湖区边界"));
  // 红色 in the question asks for red: FF0000 with alpha 4D, 77 of 255 or about 30 % opaque.
  EXPECT_EQ(map.layerArgb.value(map.layers[0].id), 0x4DFF0000u);
  EXPECT_EQ(bubble().content(),
            QStringLiteral("已将「西湖区」边界加载为新的地图图层。\n\n参考来源\n"
                           "- 行政区：西湖区 · 浙江省 > 杭州市"));
}

TEST_F(EnhancedSearchPanelTest, AStopEndsTheRouteAndItsLateAnswerChangesNothing) {
  realBoundaries = true;
  test::LoopbackStream held;
  held.contentType = "application/mivo";
  held.chunks = {MivoCodec::encode(kBoundaryAnswer)};
  // The whole answer is sent but the connection stays open, so the route is still waiting when it
  // is stopped.
  held.end = test::LoopbackStream::End::stall;
  server.routeStream(kCompletions, held);
  send(QStringLiteral("西湖区在哪里"));
  // The request must have arrived, or stop could end the route before there is a reply to come
  // late.
  ASSERT_TRUE(test::waitFor([&] { return server.requests().size() == 1; }));
  EXPECT_EQ(panel().status(), QStringLiteral("正在联网查询…"));
  panel().stop();
  ASSERT_TRUE(test::waitFor([&] { return !panel().isRunning(); }));
  EXPECT_EQ(bubble().content(), QStringLiteral("_（已停止）_"));

  // Read before endOpen, since a closing already counted would leave the wait below with no
  // increase to see.
  const int closed = server.closedConnections();
  ASSERT_TRUE(server.endOpen());
  ASSERT_TRUE(test::waitFor([&] { return server.closedConnections() > closed; }));
  // Lets events still queued from the closed connection run, so a late answer has had its chance
  // to change the bubble or the map before the checks.
  test::settle();
  EXPECT_EQ(bubble().content(), QStringLiteral("_（已停止）_"));
  EXPECT_TRUE(bubble().serviceTraces().isEmpty());
  EXPECT_TRUE(map.layers.isEmpty());
  EXPECT_FALSE(panel().isRunning());
}

}  // namespace
}  // namespace terrakit
