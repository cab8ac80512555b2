/*
 * Checks how a chat question about the current layer turns into a region lookup and an answer. The
 * first tests call the helpers directly, from the wording through the layer's centre and the
 * region path to the reply text. The panel tests then run the whole route: they put a layer on the
 * fixture's map, give the loopback server an answer for kLocate, send a question, and read the
 * bubble, the recorded requests and the map. Map and route must be set up before the question is
 * sent, because the route reads both while it runs.
 */
#include "features/ai_chat/layer_admin_intent.h"

#include "app/features/ai_chat/route_panel_fixture.h"

#include <gtest/gtest.h>

namespace terrakit {
namespace {

const QByteArray kLocate = "/ai/region-locate";

// The level is assigned only when one is given, so a trace built without it keeps the field's
// default.
RegionTrace region(const QString& name, const QString& path, const QString& level = {}) {
  RegionTrace r;
  r.name = name;
  r.path = path;
  if (!level.isEmpty()) r.level = level;
  return r;
}

// An intent needs both a reference to the current layer and a question about its region or extent.
// 西湖区的边界 names a region but no layer, and 当前图层有多少要素 names the layer but asks for a count, so both
// give no intent. Blanks inside the text do not hinder the match.
TEST(LayerAdminIntentTest, DetectsTheActionFromTheText) {
  using A = LayerAdminIntentAction;
  const struct {
    const char* text;
    std::optional<A> action;
  } cases[] = {
      {"当前图层在哪个行政区", A::identify},
      {"加载当前图层所在行政区的边界", A::loadBoundary},
      {"把这个图层的上一级行政区边界加上", A::loadParentBoundary},
      {"当前图层的范围", A::loadBoundary},
      {"本图层 属于 哪个区", A::identify},
      {"西湖区的边界", std::nullopt},
      {"当前图层有多少要素", std::nullopt},
      {"   ", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const std::optional<LayerAdminIntent> intent =
        detectLayerAdminIntent(QString::fromUtf8(c.text));
    // Comparing presence first stops the case on a mismatch, so c.action holds a value whenever it
    // is dereferenced below.
    ASSERT_EQ(intent.has_value(), c.action.has_value());
    if (intent) {
      EXPECT_EQ(intent->action, *c.action);
    }
  }
  EXPECT_EQ(LayerAdminIntent{A::loadParentBoundary}.boundaryMode(), "parent");
}

TEST(LayerAdminIntentTest, LayerCentreAndRegionPath) {
  // Bounds are west, south, east, north and the centre is longitude first: (120 + 121) / 2 = 120.5
  // and (30 + 31) / 2 = 30.5.
  EXPECT_EQ(layerAdminCenterFromBounds({120, 30, 121, 31}), (std::array<double, 2>{120.5, 30.5}));
  // Swapped edges are refused, not averaged: a centre of 120.5 would look plausible although the
  // box is invalid. The next two lines do the same for south above north and for a list of three
  // numbers.
  EXPECT_FALSE(layerAdminCenterFromBounds({121, 30, 120, 31}).has_value());
  EXPECT_FALSE(layerAdminCenterFromBounds({120, 31, 121, 30}).has_value());
  EXPECT_FALSE(layerAdminCenterFromBounds({120, 30, 121}).has_value());

  // A path that already ends in the region's own name does not get the name added again.
  EXPECT_EQ(_formatRegionPath({region("西湖区", " 浙江省 > 杭州市 > 西湖区 ")}),
            QStringLiteral("浙江省 > 杭州市 > 西湖区"));
  // Here the paths stop at the parent, so the name is appended: 浙江省>杭州市 plus 西湖区. The result
  // reaches the deepest region, and the separators come out with a blank on both sides.
  EXPECT_EQ(_formatRegionPath({region("杭州市", "浙江省"), region("西湖区", "浙江省>杭州市")}),
            QStringLiteral("浙江省 > 杭州市 > 西湖区"));
  EXPECT_FALSE(_formatRegionPath({region(" ", "")}).has_value());

  MapSnapshot snapshot;
  EXPECT_FALSE(_activeLayerFromSnapshot(snapshot).has_value());
  LayerSummary a, b;
  a.id = "a";
  b.id = "b";
  snapshot.layers = {a, b};
  // The choice falls back in steps: activeLayerId, then a layer flagged active, then the first
  // layer. With neither of the first two set, "a" wins by position.
  EXPECT_EQ(_activeLayerFromSnapshot(snapshot)->id, "a");
  snapshot.layers[1].active = true;
  EXPECT_EQ(_activeLayerFromSnapshot(snapshot)->id, "b");
  // Layer "b" is still flagged active, so this shows that the id outranks the flag, and that it is
  // trimmed before the comparison.
  snapshot.activeLayerId = " a ";
  EXPECT_EQ(_activeLayerFromSnapshot(snapshot)->id, "a");
}

TEST(LayerAdminIntentTest, TheReplyNamesThePathAndItsBasis) {
  LayerSummary layer;
  layer.id = "L1";
  // A blank name makes the reply show the layer's id, hence 「L1」 in the texts below.
  layer.name = "  ";
  LlmToolTraceEntry entry;
  entry.regions = {region("西湖区", "浙江省 > 杭州市 > 西湖区")};
  const std::array<double, 2> c{120.1, 30.25};
  // The basis closes the reply in all four cases, even when no region was found. Coordinates are
  // written with six decimals, so 120.1 becomes 120.100000.
  const QString basis = QStringLiteral(
      "判断依据：使用当前图层「L1」的范围中心点（120.100000, "
      "30.250000）。如果图层跨越多个行政区，这个结果只代表中心点所"
      "在行政区。");
  EXPECT_EQ(_buildLayerAdminReply(c, {LayerAdminIntentAction::identify}, layer, {}, entry),
            QStringLiteral("当前图层「L1」的中心点位于：浙江省 > 杭州市 > 西湖区。\n\n") + basis);
  // The empty list means that no boundary reached the map, so the reply has to say so. With 西湖区 in
  // the list, as in the next check, that clause is gone.
  EXPECT_EQ(
      _buildLayerAdminReply(c, {LayerAdminIntentAction::loadParentBoundary}, layer, {}, entry),
      QStringLiteral("已识别当前图层中心点位于：浙江省 > 杭州市 > 西湖区，但服务端没有返回可加载的"
                     "上一级行政区边界，未新建地图图层。\n\n") +
          basis);
  EXPECT_EQ(
      _buildLayerAdminReply(c, {LayerAdminIntentAction::loadBoundary}, layer, {"西湖区"}, entry),
      QStringLiteral("已识别当前图层中心点位于：浙江省 > 杭州市 > 西湖区。\n\n") + basis);
  EXPECT_EQ(_buildLayerAdminReply(c, {LayerAdminIntentAction::identify}, layer, {}, {}),
            QStringLiteral("没有查到当前图层中心点所在的行政区。\n\n") + basis);
}

using LayerAdminPanelTest = test::RoutePanelFixture;

// The region has neither a boundary nor a centre. Tests that need them add them to a copy.
const Json kLocated = {
    {"data",
     {{"tool", "region_lookup"},
      {"regions", Json::array({{{"name", "西湖区"}, {"path", "浙江省 > 杭州市 > 西湖区"}}})}}}};

TEST_F(LayerAdminPanelTest, IdentifyAsksForThePointAndLeavesTheMapAlone) {
  LayerSummary& layer = map.addLayer("L1", "地块");
  layer.boundsWgs84 = BoundsWgs84{120, 30, 121, 31};
  server.route(kLocate, test::mivoAnswer(kLocated));
  exchange(QStringLiteral("当前图层在哪个行政区"));
  ASSERT_EQ(server.requests().size(), 1);
  const Json body = MivoCodec::decodeMap(server.requests()[0].body);
  EXPECT_EQ(body["boundary_mode"], "none");
  // The question sends the centre of the bounds set above, not the bounds themselves.
  EXPECT_EQ(body["lng"], 120.5);
  EXPECT_EQ(body["lat"], 30.5);
  EXPECT_TRUE(bubble().content().startsWith(
      QStringLiteral("当前图层「地块」的中心点位于：浙江省 > 杭州市 > 西湖区。")));
  EXPECT_TRUE(bubble().content().endsWith(
      QStringLiteral("参考来源\n- 行政区：西湖区 · 浙江省 > 杭州市 > 西湖区")));
  EXPECT_EQ(bubble().serviceTraces().size(), 1);
  EXPECT_TRUE(applied.isEmpty());
  EXPECT_EQ(map.layers.size(), 1);
  EXPECT_TRUE(map.markerList.empty());
}

TEST_F(LayerAdminPanelTest, LoadingHandsTheAnswerToTheMap) {
  LayerSummary& layer = map.addLayer("L1", "地块");
  layer.boundsWgs84 = BoundsWgs84{120, 30, 121, 31};
  server.route(kLocate, test::mivoAnswer(kLocated));
  exchange(QStringLiteral("把这个图层的上一级行政区边界加上"));
  ASSERT_EQ(server.requests().size(), 1);
  EXPECT_EQ(MivoCodec::decodeMap(server.requests()[0].body)["boundary_mode"], "parent");
  // The answer is handed over even though the region carries no boundary; the missing boundary
  // shows up in the reply text.
  ASSERT_EQ(applied.size(), 1);
  EXPECT_TRUE(
      bubble().content().contains(QStringLiteral("但服务端没有返回可加载的上一级行政区边界")));
}

TEST_F(LayerAdminPanelTest, TheRegionsBoundaryBecomesALayer) {
  realBoundaries = true;
  map.viewport = ViewportInfo{};
  map.addLayer("L1", "地块").boundsWgs84 = BoundsWgs84{120, 30, 121, 31};
  Json located = kLocated;
  // A GeoJSON ring must be closed, so the last point repeats the first.
  located["data"]["regions"][0]["boundary"] = {
      {"type", "Polygon"},
      {"coordinates",
       Json::array({Json::array({Json::array({120, 30}), Json::array({121, 30}),
                                 Json::array({121, 31}), Json::array({120, 30})})})}};
  server.route(kLocate, test::mivoAnswer(located));
  exchange(QStringLiteral("加载当前图层所在行政区的边界"));
  ASSERT_EQ(map.layers.size(), 2);
  // The new boundary layer sits in front of L1, at index 0.
  EXPECT_EQ(map.layers[0].name, QStringLiteral("西湖区边界"));
  EXPECT_TRUE(bubble().content().startsWith(
      QStringLiteral("已将「西湖区」边界加载为新的地图图层。\n\n已识别当前图层中心点位于：浙江省 > "
                     "杭州市 > 西湖区。")));

  // Without a boundary (none in the cache either) the view goes to the region and a pin marks it.
  located["data"]["regions"][0].erase("boundary");
  // The new name keeps this region apart from the 西湖区 layer made above, which could otherwise
  // serve the request.
  located["data"]["regions"][0]["name"] = "余杭区";
  located["data"]["regions"][0]["center"] = {{"lng", 120.13}, {"lat", 30.26}};
  server.route(kLocate, test::mivoAnswer(located));
  exchange(QStringLiteral("加载当前图层所在行政区的边界"));
  EXPECT_EQ(map.layers.size(), 2);
  ASSERT_EQ(map.markerList.size(), 1u);
  EXPECT_EQ(map.markerList[0]["color"], "#2563EB");
  EXPECT_TRUE(
      bubble().content().contains(QStringLiteral("但服务端没有返回可加载的所在行政区边界")));
}

// Each case gets one step further than the one before: no map, a map without layers, then a layer
// whose west edge 121 lies beyond its east edge 120. The checks at the end cover all three, so a
// request sent by any of them fails the test.
TEST_F(LayerAdminPanelTest, WithoutAMapALayerOrAnExtentNothingIsAsked) {
  {
    SCOPED_TRACE("no map");
    mapOpen = false;
    exchange(QStringLiteral("当前图层在哪个行政区"));
    EXPECT_EQ(bubble().content(), QString::fromUtf16(kNoMapForLayerAdminText));
    mapOpen = true;
  }
  {
    SCOPED_TRACE("no layer");
    exchange(QStringLiteral("当前图层在哪个行政区"));
    EXPECT_EQ(bubble().content(), QString::fromUtf16(kNoActiveLayerForAdminText));
  }
  {
    SCOPED_TRACE("west > east");
    map.addLayer("L1", "地块").boundsWgs84 = BoundsWgs84{121, 30, 120, 31};
    exchange(QStringLiteral("当前图层在哪个行政区"));
    EXPECT_EQ(bubble().content(), QString::fromUtf16(kNoLayerBoundsForAdminText));
  }
  EXPECT_TRUE(server.requests().isEmpty());
  EXPECT_FALSE(panel().isRunning());
}

TEST_F(LayerAdminPanelTest, ServiceFailuresShowTheirMessage) {
  map.addLayer("L1", "地块").boundsWgs84 = BoundsWgs84{120, 30, 121, 31};
  {
    SCOPED_TRACE("no data");
    server.route(kLocate, test::mivoAnswer({{"ok", true}}));
    exchange(QStringLiteral("当前图层在哪个行政区"));
    EXPECT_EQ(bubble().content(), QStringLiteral("⚠️ 行政区定位结果为空。"));
  }
  {
    SCOPED_TRACE("an error message");
    // The message in the body is shown in spite of status 500, behind the same warning sign as the
    // empty result.
    server.route(kLocate, test::jsonAnswer({{"message", "服务繁忙"}}, 500));
    exchange(QStringLiteral("当前图层在哪个行政区"));
    EXPECT_EQ(bubble().content(), QStringLiteral("⚠️ 服务繁忙"));
  }
}

TEST_F(LayerAdminPanelTest, AStopEndsTheRouteAndItsLateAnswerChangesNothing) {
  map.addLayer("L1", "地块").boundsWgs84 = BoundsWgs84{120, 30, 121, 31};
  test::LoopbackStream held;
  held.contentType = "application/mivo";
  held.chunks = {MivoCodec::encode(kLocated)};
  // The whole answer is sent but the response stays open, so the route is still waiting when
  // stop() is called.
  held.end = test::LoopbackStream::End::stall;
  server.routeStream(kLocate, held);
  send(QStringLiteral("加载当前图层所在行政区的边界"));
  // Stopping before the request has arrived would test a route that never reached the server.
  ASSERT_TRUE(test::waitFor([&] { return server.requests().size() == 1; }));
  panel().stop();
  ASSERT_TRUE(test::waitFor([&] { return !panel().isRunning(); }));
  // The count is taken before the held response is ended, so its growth proves that the connection
  // really closed. settle() then gives late work a chance to run before the bubble and the map are
  // checked.
  const int closed = server.closedConnections();
  ASSERT_TRUE(server.endOpen());
  ASSERT_TRUE(test::waitFor([&] { return server.closedConnections() > closed; }));
  test::settle();
  EXPECT_EQ(bubble().content(), QStringLiteral("_（已停止）_"));
  EXPECT_TRUE(applied.isEmpty());
  EXPECT_EQ(map.layers.size(), 1);
}

}  // namespace
}  // namespace terrakit
