/*
 * Checks how the region traces of a tool run become boundary layers on the map. The fixture's
 * apply() hands the traces to the coroutine _applyServiceTraceToMap together with a fake map, a
 * boundary cache in a temporary directory and a client that talks to a loopback server, and waits
 * for the labels of the boundaries now shown. Tests then read the map's layers, their metadata and
 * the recorded requests. Several tests call apply() repeatedly on the same map, since reuse and
 * replacement depend on what an earlier call left there. Style parsing and trace filtering are
 * tested without the fixture.
 */
#include "features/ai_chat/region_boundary_layers.h"

#include "app/core/agent/agent_run_fakes.h"
#include "core/llm/llm_client.h"
#include "core/llm/region_boundary_cache.h"
#include "core/msg_api/mivo_codec.h"
#include "core/msg_api/msg_api_config.h"
#include "support/fake_map_bridge.h"
#include "support/loopback_http_server.h"
#include "support/msg_api_test_support.h"
#include "support/test_env.h"
#include "support/wait.h"

#include <QHash>

#include <gtest/gtest.h>

namespace terrakit {
namespace {

const QByteArray kPage = "/ai/region-boundary-page";

// Colours are ARGB. A named or six-digit colour gets a stroke alpha of FF, while #801E90FF keeps
// its own 80. The fill takes the same RGB with alpha 4D, about 30 percent, whatever the stroke's
// alpha is. Text that names both blue and red gives red.
TEST(RegionBoundaryStyleTest, ColourWidthAndDashWords) {
  using Dash = std::optional<QList<double>>;
  const struct {
    const char* text;
    std::optional<quint32> stroke;
    std::optional<quint32> fill;
    // A width of zero is ignored: 红色 0px still gives a colour but leaves the width unset. The
    // words for bolder and thinner stand for 3 and 1.
    std::optional<double> width;
    // An empty list and no value differ: 实线 asks for a solid line and gives an empty list, while
    // text without a line word leaves the dash unset.
    Dash dash;
  } cases[] = {
      {"蓝色虚线 2px", 0xFF2563EB, 0x4D2563EB, 2.0, QList<double>{10, 6}},
      {"#801E90FF", 0x801E90FF, 0x4D1E90FF, std::nullopt, std::nullopt},
      {"边界用 #1e90ff", 0xFF1E90FF, 0x4D1E90FF, std::nullopt, std::nullopt},
      {"蓝色和红色", 0xFFFF0000, 0x4DFF0000, std::nullopt, std::nullopt},
      {"红色 0px", 0xFFFF0000, 0x4DFF0000, std::nullopt, std::nullopt},
      {"加粗", std::nullopt, std::nullopt, 3.0, std::nullopt},
      {"细一点", std::nullopt, std::nullopt, 1.0, std::nullopt},
      {"实线 线宽 1.5像素", std::nullopt, std::nullopt, 1.5, QList<double>{}},
      {"DASHED", std::nullopt, std::nullopt, std::nullopt, QList<double>{10, 6}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const std::optional<BoundaryLayerStyleRequest> style =
        parseBoundaryLayerStyleFromText(QString::fromUtf8(c.text));
    ASSERT_TRUE(style.has_value());
    EXPECT_EQ(style->strokeColor, c.stroke);
    EXPECT_EQ(style->fillColor, c.fill);
    EXPECT_EQ(style->lineWidth, c.width);
    EXPECT_EQ(style->lineDash, c.dash);
  }
  EXPECT_FALSE(parseBoundaryLayerStyleFromText(QStringLiteral("加载西湖区边界")).has_value());
  // The zero width is dropped and nothing else remains, so the result is no style at all, not an
  // empty one.
  EXPECT_FALSE(parseBoundaryLayerStyleFromText(QStringLiteral("0px")).has_value());
  EXPECT_FALSE(parseBoundaryLayerStyleFromText(QStringLiteral("  ")).has_value());
  EXPECT_EQ(_argbFromRgbHex(QStringLiteral(" #3388ff ")), 0xFF3388FFu);
  // Five digits are refused, not padded.
  EXPECT_FALSE(_argbFromRgbHex(QStringLiteral("#3388f")).has_value());
  // Chinese and English level words are both understood, and a word outside the known levels falls
  // back to the general 下级行政区.
  EXPECT_EQ(regionChildBoundaryLayerSuffix(QStringLiteral("街道")), QStringLiteral("乡镇"));
  EXPECT_EQ(regionChildBoundaryLayerSuffix(QStringLiteral("county")), QStringLiteral("县区"));
  EXPECT_EQ(regionChildBoundaryLayerSuffix(QStringLiteral("村")), QStringLiteral("下级行政区"));
}

// The ring is closed after three corners. What the tests rely on is its bounding box, which runs
// from (x, y) to (x + 1, y + 1); square(120, 30) therefore gives the view 120, 30, 121, 31.
Json square(double x, double y) {
  return {{"type", "Polygon"},
          {"coordinates",
           Json::array({Json::array({Json::array({x, y}), Json::array({x + 1, y}),
                                     Json::array({x + 1, y + 1}), Json::array({x, y})})})}};
}

// Regions built here share one path, so they are told apart by name. The cache key is set only
// when one is passed.
RegionTrace region(const QString& name, std::optional<Json> boundary, const QString& key = {}) {
  RegionTrace r;
  r.name = name;
  r.path = QStringLiteral("浙江省 > 杭州市");
  r.boundary = std::move(boundary);
  if (!key.isEmpty()) r.boundaryCacheKey = key;
  return r;
}

LlmToolTraceEntry lookup(QList<RegionTrace> regions) {
  LlmToolTraceEntry entry;
  entry.tool = QStringLiteral("region_lookup");
  entry.regions = std::move(regions);
  return entry;
}

// This is a region as the service sends it in a page, in contrast to region(), which builds the
// parsed trace. Callers vary only x, so the children lie side by side.
Json regionJson(const QString& name, double x) {
  return {{"name", name.toStdString()}, {"boundary", square(x, 30)}};
}

// The arguments are taken by value because a coroutine keeps its parameters in its frame across
// suspensions. The out pointer is not protected that way: the caller has to keep the list alive
// until the task has finished.
Task<void> collect(RegionBoundaryTargets targets, QList<LlmToolTraceEntry> traces,
                   std::optional<BoundaryLayerStyleRequest> style, QStringList* out) {
  Task<QStringList> applying = _applyServiceTraceToMap(targets, traces, style);
  *out = co_await std::move(applying);
}

class RegionBoundaryLayersTest : public ::testing::Test {
protected:
  RegionBoundaryLayersTest() {
    // The address must be in the config before the client is used, since the client is given a
    // pointer to this config and not the server itself.
    config.baseUrl = server.baseUrl();
    client = std::make_unique<LlmClient>([] { return std::optional<QString>("token-1"); },
                                         [] { return QtFuture::makeReadyFuture(); }, &config);
    // Tests read snapshot().viewport after a view change, so a viewport has to exist from the
    // start.
    map.viewport = ViewportInfo{};
  }

  // Starts the coroutine and waits until its completion callback has run, so tests can treat the
  // work as synchronous. An exception that leaves the coroutine fails the test, which means that
  // service errors have to be handled inside it.
  QStringList apply(QList<LlmToolTraceEntry> traces,
                    std::optional<BoundaryLayerStyleRequest> style = std::nullopt) {
    RegionBoundaryTargets targets;
    targets.map = [this]() -> AgentMapBridge* { return &map; };
    targets.cache = &cache;
    targets.llm = client.get();
    QStringList out;
    bool done = false;
    startDetached(collect(targets, std::move(traces), style, &out), [&](std::exception_ptr e) {
      EXPECT_FALSE(e);
      done = true;
    });
    EXPECT_TRUE(test::waitFor([&] { return done; }));
    return out;
  }

  test::LoopbackHttpServer server;
  // Members are destroyed in reverse order, so the client goes before the config it points to and
  // before the server.
  MsgApiConfig config;
  std::unique_ptr<LlmClient> client;
  // Declared before the cache, whose initialiser reads the directory's path.
  test::TempDir dir;
  RegionBoundaryCache cache{[d = dir.path()] { return d + "/boundaries"; }};
  test::FakeMapBridge map;
};

TEST_F(RegionBoundaryLayersTest, ARegionGetsOneStyledLayerAndIsReusedWhenAskedAgain) {
  const RegionTrace xihu = region("西湖区", square(120, 30), "k-xihu");
  BoundaryLayerStyleRequest style;
  style.strokeColor = 0xFF2563EB;
  style.fillColor = 0x4D2563EB;
  style.lineDash = QList<double>{10, 6};
  style.lineWidth = 2;
  // The same region appears in two traces but gives one label and one layer.
  EXPECT_EQ(apply({lookup({xihu}), lookup({xihu})}, style), QStringList{"西湖区"});
  ASSERT_EQ(map.layers.size(), 1);
  const LayerSummary& layer = map.layers[0];
  EXPECT_EQ(layer.name, QStringLiteral("西湖区边界"));
  EXPECT_EQ(layer.metadata["operation"], "region_boundary");
  EXPECT_EQ(layer.metadata["boundary_source"], "service");
  EXPECT_EQ(layer.metadata["boundary_cache_key"], "k-xihu");
  // The layer's own colour is the fill with alpha 4D, not the opaque stroke.
  EXPECT_EQ(map.layerArgb.value(layer.id), 0x4D2563EBu);
  EXPECT_EQ(layer.lineDash, (QList<double>{10, 6}));
  EXPECT_EQ(layer.lineWidth, 2.0);

  map.addLayer("other", "其他");
  map.activeLayerId = QStringLiteral("other");
  map.setLayerVisible(layer.id, false);
  // The same region is asked for again while another layer is active. The count of added GeoJSON
  // stays at 1, so the existing layer is reused, and it is made active, visible and the target of
  // the view.
  EXPECT_EQ(apply({lookup({xihu})}), QStringList{"西湖区"});
  EXPECT_EQ(map.layers.size(), 2);
  EXPECT_EQ(map.addedGeoJson.size(), 1);
  EXPECT_EQ(map.activeLayerId, map.layers[0].id);
  EXPECT_TRUE(map.layers[0].visible);
  EXPECT_EQ(map.snapshot().viewport->boundsWgs84, (BoundsWgs84{120, 30, 121, 31}));
}

TEST_F(RegionBoundaryLayersTest, ALayerOfTheRegionInAnotherRenderModeIsReplaced) {
  LayerSummary& old = map.addLayer("old", "西湖区边界");
  // Operation, name and path match the region asked for, but boundary_render is absent. The layer
  // is therefore recognised as the region's own yet not reused, and the new one takes its place.
  old.metadata = {{"operation", "region_boundary"},
                  {"region_name", "西湖区"},
                  {"region_path", "浙江省 > 杭州市"}};
  EXPECT_EQ(apply({lookup({region("西湖区", square(120, 30))})}), QStringList{"西湖区"});
  ASSERT_EQ(map.layers.size(), 1);
  EXPECT_NE(map.layers[0].id, QStringLiteral("old"));
  EXPECT_EQ(map.layers[0].metadata["boundary_render"], "polygon_fill_v1");
}

TEST_F(RegionBoundaryLayersTest, ChildPagesMakeOneLayerWithTheTotalCount) {
  LlmToolTraceEntry entry;
  entry.tool = QStringLiteral("region_children_lookup");
  entry.name = QStringLiteral("西湖区");
  entry.childLevel = QStringLiteral("街道");
  entry.regions = {region("北山街道", square(120, 30))};
  // One child is already in the trace and the cursor asks for the rest: c1, c2 and c3 add one
  // child each, which makes the 4 checked below.
  entry.nextCursor = QStringLiteral("c1");
  entry.pageSize = 1;
  // Each page is answered after the cursor its request carries.
  const QHash<std::string, Json> pages = {
      {"c1", {{"regions", Json::array({regionJson("西溪街道", 121)})}, {"next_cursor", "c2"}}},
      {"c2",
       {{"regions", Json::array({regionJson("灵隐街道", 122)})},
        {"next_cursor", " c3 "},
        {"page_size", 5}}},
      {"c3", {{"regions", Json::array({regionJson("翠苑街道", 123)})}, {"complete", true}}},
  };
  // A route holds one fixed answer, so the handler replaces it on each request, before the reply
  // is sent, with the page that belongs to the cursor just received.
  QObject::connect(&server, &test::LoopbackHttpServer::requestReceived, &server, [&] {
    const Json body = MivoCodec::decodeMap(server.requests().last().body);
    server.route(kPage, test::mivoAnswer({{"data", pages.value(body.value("cursor", ""))}}));
  });
  // The parent's own boundary comes along as well but gets no layer, because the children lookup
  // for the same name replaces it.
  const RegionTrace county = region("西湖区", square(119, 30));
  EXPECT_EQ(apply({lookup({county}), entry}), QStringList{"西湖区乡镇"});
  ASSERT_EQ(map.layers.size(), 1);
  EXPECT_EQ(map.layers[0].name, QStringLiteral("西湖区乡镇边界"));
  EXPECT_EQ(map.layers[0].metadata["operation"], "region_children_boundary");
  EXPECT_EQ(map.layers[0].metadata["child_count"], 4);
  EXPECT_EQ(map.layers[0].metadata["region_parent_name"], "西湖区");
  EXPECT_EQ(map.layers[0].featureCount, 4);
  ASSERT_EQ(server.requests().size(), 3);
  const Json first = MivoCodec::decodeMap(server.requests()[0].body);
  EXPECT_EQ(first["parent_name"], "西湖区");
  EXPECT_EQ(first["child_level"], "街道");
  EXPECT_EQ(first["page_size"], 1);
  const Json third = MivoCodec::decodeMap(server.requests()[2].body);
  EXPECT_EQ(third["cursor"], "c3");
  // The second answer set page_size to 5, and the next request takes it over from the 1 the trace
  // started with. The cursor " c3 " is trimmed on the way.
  EXPECT_EQ(third["page_size"], 5);
}

// The trace already holds one child with a usable boundary, yet none of the three cases draws a
// layer: an incomplete set of children is dropped as a whole.
TEST_F(RegionBoundaryLayersTest, PagingStopsAtTheLimitAndOnBadPages) {
  LlmToolTraceEntry entry;
  entry.tool = QStringLiteral("region_children_lookup");
  entry.name = QStringLiteral("西湖区");
  entry.regions = {region("北山街道", square(120, 30))};
  entry.nextCursor = QStringLiteral("c");
  {
    SCOPED_TRACE("a service that never ends");
    // The answer points back to the same cursor each time, so only the page limit ends the loop.
    server.route(kPage, test::mivoAnswer({{"data",
                                           {{"regions", Json::array({regionJson("某街道", 121)})},
                                            {"next_cursor", "c"}}}}));
    EXPECT_TRUE(apply({entry}).isEmpty());
    EXPECT_EQ(server.requests().size(), kMaxRegionChildPages);
    EXPECT_TRUE(map.layers.isEmpty());
  }
  {
    SCOPED_TRACE("an empty page that points further");
    // The server keeps counting across the blocks, so this case compares against the count it
    // starts from.
    const qsizetype before = server.requests().size();
    server.route(kPage,
                 test::mivoAnswer({{"data", {{"regions", Json::array()}, {"next_cursor", "d"}}}}));
    EXPECT_TRUE(apply({entry}).isEmpty());
    EXPECT_EQ(server.requests().size(), before + 1);
    EXPECT_TRUE(map.layers.isEmpty());
  }
  {
    SCOPED_TRACE("a failing page");
    server.route(kPage, test::jsonAnswer({{"message", "服务繁忙"}}, 500));
    EXPECT_TRUE(apply({entry}).isEmpty());
    EXPECT_TRUE(map.layers.isEmpty());
  }
}

TEST_F(RegionBoundaryLayersTest, WithoutBoundariesTheViewMovesToTheFirstRegionAndAPinMarksIt) {
  LlmToolTraceEntry children;
  children.tool = QStringLiteral("region_children_lookup");
  children.name = QStringLiteral("西湖区");
  // One child without a boundary is enough to rule out the children layer.
  children.regions = {region("北山街道", square(120, 30)), region("西溪街道", std::nullopt)};
  // A point is a valid geometry but no area, so it cannot become a boundary either.
  RegionTrace located = region("西湖区", Json{{"type", "Point"}, {"coordinates", {120, 30}}});
  located.center = TraceCenter{120.13, 30.26};
  // The box decides the view, while the centre above places the pin. The children have neither, so
  // both come from this region.
  located.bbox = WgsBounds{120.0, 30.1, 120.2, 30.4};
  LlmToolTraceEntry plain = lookup({located});
  plain.tool = QStringLiteral("locate_place");
  EXPECT_TRUE(apply({children, plain}).isEmpty());
  EXPECT_TRUE(map.layers.isEmpty());
  EXPECT_EQ(map.snapshot().viewport->boundsWgs84, (BoundsWgs84{120.0, 30.1, 120.2, 30.4}));
  ASSERT_EQ(map.markerList.size(), 1u);
  EXPECT_EQ(map.markerList[0]["color"], "#2563EB");
  EXPECT_EQ(map.markerList[0]["icon"], "pin");
}

TEST_F(RegionBoundaryLayersTest, ACachedBoundaryIsUsedAndMarkedAsSuch) {
  const RegionTrace withBoundary = region("西湖区", square(120, 30), "k-xihu");
  EXPECT_EQ(apply({lookup({withBoundary})}), QStringList{"西湖区"});
  // The boundary may reach the cache after apply() has returned, so the test waits for the key
  // before it relies on it.
  ASSERT_TRUE(test::waitFor(
      [&] { return test::valueOf(cache.cachedKeys()).contains(QStringLiteral("k-xihu")); }));
  // With the first layer still there, the second call could reuse it and the cache would not be
  // tested.
  map.layers.clear();
  EXPECT_EQ(apply({lookup({region("西湖区", std::nullopt, "k-xihu")})}), QStringList{"西湖区"});
  ASSERT_EQ(map.layers.size(), 1);
  EXPECT_EQ(map.layers[0].metadata["boundary_source"], "local_cache");
}

TEST_F(RegionBoundaryLayersTest, ChildLayersAreReusedOrReplacedAndUnnamedRegionsGetAName) {
  LlmToolTraceEntry children;
  children.tool = QStringLiteral("region_children_lookup");
  children.name = QStringLiteral("西湖区");
  RegionTrace a = region("北山街道", square(120, 30));
  // A value on one of the two children is enough for it to appear in the layer's metadata.
  a.boundarySimplify = 0.001;
  children.regions = {a, region("西溪街道", square(121, 30))};
  EXPECT_EQ(apply({children}), QStringList{"西湖区乡镇"});
  ASSERT_EQ(map.layers.size(), 1);
  const QString first = map.layers[0].id;
  EXPECT_EQ(map.layers[0].metadata["boundary_simplify"], 0.001);

  map.addLayer("other", "其他");
  map.activeLayerId = QStringLiteral("other");
  EXPECT_EQ(apply({children}), QStringList{"西湖区乡镇"});
  EXPECT_EQ(map.addedGeoJson.size(), 1);
  EXPECT_EQ(map.activeLayerId, first);

  // The tolerance is part of what makes a children layer reusable: unchanged, the layer was kept
  // above; changed from 0.001 to 0.01, it is built anew and the old id disappears.
  children.regions[0].boundarySimplify = 0.01;
  EXPECT_EQ(apply({children}), QStringList{"西湖区乡镇"});
  EXPECT_EQ(map.addedGeoJson.size(), 2);
  EXPECT_EQ(map.layer(first), nullptr);

  RegionTrace unnamed = region(QString(), square(125, 30));
  // region() sets the name even when it is empty, so it is reset here to get a trace with no name
  // at all.
  unnamed.name.reset();
  EXPECT_EQ(apply({lookup({unnamed})}), QStringList{"行政区"});
  EXPECT_EQ(map.layers[0].name, QStringLiteral("行政区边界"));
}

// Names are compared without blanks, so " 西湖 区 " matches 西湖区. The parent's lookup comes before the
// children's, so the filter has to know the whole list before it drops anything. The remaining
// traces keep their order.
TEST(RegionBoundaryTracesTest, AChildrenLookupDropsTheParentsOwnLookup) {
  LlmToolTraceEntry children;
  children.tool = QStringLiteral("region_children_lookup");
  children.name = QStringLiteral(" 西湖 区 ");
  LlmToolTraceEntry own = lookup({region("西湖区", std::nullopt)});
  LlmToolTraceEntry other = lookup({region("余杭区", std::nullopt)});
  const QList<LlmToolTraceEntry> kept = boundaryApplicationTraces({own, children, other});
  ASSERT_EQ(kept.size(), 2);
  EXPECT_EQ(kept[0].tool, QStringLiteral("region_children_lookup"));
  EXPECT_EQ(kept[1].regions[0].name, QStringLiteral("余杭区"));
}

}  // namespace
}  // namespace terrakit
