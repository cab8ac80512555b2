// "locate_place" on the runner's composite geocoder: a three-place gazetteer in a temporary
// file, then the online service played by a loopback server.
#include "core/agent/agent_net_config.h"
#include "core/agent/geocoders.h"
#include "support/loopback_http_server.h"
#include "tool_fixture.h"

#include <QFile>
#include <QTemporaryDir>
#include <QUrl>

namespace terrakit {
namespace {

using test::LoopbackHttpServer;
using test::LoopbackRoute;

// The entries carry a point but no bounds, so a hit here makes the tool build a box itself. The
// parent is put in front of the name in the reported match, as in 昆明市 五华区.
const char* kGazetteer = R"({"places": [
  {"name": "昆明市", "level": "city", "lng": 102.83, "lat": 24.88, "parent": "云南省"},
  {"name": "五华区", "level": "district", "lng": 102.7, "lat": 25.04, "parent": "昆明市"},
  {"name": "呈贡区", "level": "district", "lng": 102.82, "lat": 24.89, "parent": "昆明市"}
]})";

// Keeps the built-in settings and swaps the geocoder host alone, which sends the online lookup to
// the loopback server.
AgentNetConfig withHost(const QString& host) {
  AgentNetConfig c = AgentNetConfig::builtIn();
  c.osmGeocoderHost = host;
  return c;
}

// Spells out the whole request target, with the place name percent-encoded, so a changed parameter
// in the geocoder's request shows up as a failing test.
QByteArray searchTarget(const QString& query) {
  return "/search?q=" + QUrl::toPercentEncoding(query) +
         "&format=jsonv2&limit=1&addressdetails=0&countrycodes=cn&accept-language=zh-CN";
}

// Replaces the fixture's geocoder with the offline list followed by the online service. The
// context gets a bare pointer while the fixture keeps ownership, so geocoder must live as long as
// calls are made.
class LocatePlaceTest : public test::ToolFixture {
protected:
  LocatePlaceTest() : config(withHost(server.baseUrl())) {}
  void SetUp() override {
    test::ToolFixture::SetUp();
    const QString asset = dir.filePath("places.json");
    QFile f(asset);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(kGazetteer);
    // Closing flushes the text to disk before the offline geocoder is given the path.
    f.close();
    std::vector<std::unique_ptr<Geocoder>> parts;
    parts.push_back(std::make_unique<OfflineGazetteerGeocoder>(asset));
    parts.push_back(std::make_unique<NominatimGeocoder>());
    geocoder = std::make_unique<CompositeGeocoder>(std::move(parts));
    context.geocoder = geocoder.get();
  }

  // Empty as long as the map has no viewport, which the failure test uses to show that the view
  // was never set.
  std::optional<BoundsWgs84> viewBounds() {
    const MapSnapshot s = map.snapshot();
    if (!s.viewport) return std::nullopt;
    return s.viewport->boundsWgs84;
  }

  QTemporaryDir dir;
  LoopbackHttpServer server;
  // Has to stay below server: members are initialized in declaration order, and the constructor
  // reads the server's address for this one.
  AgentNetConfig::Scoped config;
  std::unique_ptr<CompositeGeocoder> geocoder;
};

// The blanks around the name are trimmed. Only the centre of the box is pinned, with a tolerance
// for rounding when its edges are averaged; its size is left open. No request may arrive, since
// the offline list already answered.
TEST_F(LocatePlaceTest, AGazetteerPlaceIsFittedToItsBoxWithoutAskingOnline) {
  const ToolResult r = call("locate_place", {{"place", " 五华区 "}});
  ASSERT_EQ(r.status, ToolExecutionStatus::success) << r.summary.toStdString();
  EXPECT_EQ(r.summary, QStringLiteral("已定位到「五华区」。"));
  EXPECT_EQ(fromStd(r.data["matched"].get<std::string>()), QStringLiteral("昆明市 五华区"));
  EXPECT_EQ(r.data["center"], Json::array({102.7, 25.04}));
  const auto bounds = viewBounds();
  ASSERT_TRUE(bounds);
  EXPECT_EQ(r.data["boundsWgs84"], Json(*bounds));
  EXPECT_NEAR(((*bounds)[0] + (*bounds)[2]) / 2, 102.7, 1e-9);
  EXPECT_NEAR(((*bounds)[1] + (*bounds)[3]) / 2, 25.04, 1e-9);
  EXPECT_TRUE(server.requests().isEmpty());
}

TEST_F(LocatePlaceTest, APlaceWithoutBoundsGetsABoxAroundItsPoint) {
  server.route(searchTarget("滇池"),
               {200, "application/json",
                R"([{"lat": "24.83", "lon": "102.7", "display_name": "滇池, 昆明市"}])", false});
  const ToolResult r = call("locate_place", {{"place", "滇池"}});
  ASSERT_EQ(r.status, ToolExecutionStatus::success) << r.summary.toStdString();
  EXPECT_EQ(fromStd(r.data["matched"].get<std::string>()), QStringLiteral("滇池, 昆明市"));
  EXPECT_EQ(r.data["center"], Json::array({102.7, 24.83}));
  // The answer has no boundingbox, so the box reaches 0.05 degrees to each side of the point:
  // 102.7 gives 102.65 and 102.75, 24.83 gives 24.78 and 24.88.
  const std::array<double, 4> want{102.65, 24.78, 102.75, 24.88};
  const auto bounds = viewBounds();
  ASSERT_TRUE(bounds);
  for (int i = 0; i < 4; ++i) {
    EXPECT_NEAR((*bounds)[i], want[i], 1e-9) << i;
    EXPECT_NEAR(r.data["boundsWgs84"][i].get<double>(), want[i], 1e-9) << i;
  }
  EXPECT_EQ(server.requests().size(), 1);
}

TEST_F(LocatePlaceTest, AnOnlinePlaceIsFittedToItsOwnBounds) {
  server.route(searchTarget("滇池"),
               {200, "application/json",
                R"([{"lat": "24.83", "lon": "102.7", "display_name": "滇池, 昆明市",
                     "boundingbox": ["24.65", "25.02", "102.6", "102.8"]}])",
                false});
  const ToolResult r = call("locate_place", {{"place", "滇池"}});
  ASSERT_EQ(r.status, ToolExecutionStatus::success) << r.summary.toStdString();
  // The service lists south, north, west, east as strings; the tool's bounds are west, south,
  // east, north as numbers. Getting the order wrong would put latitudes where longitudes belong.
  EXPECT_EQ(r.data["boundsWgs84"], Json::array({102.6, 24.65, 102.8, 25.02}));
  EXPECT_EQ(viewBounds(), (BoundsWgs84{102.6, 24.65, 102.8, 25.02}));
}

// The place is not in the offline list, so each case depends on the online answer. An empty
// result, an HTTP error and an unreadable body all have to end as "not found", with the map left
// where it was.
TEST_F(LocatePlaceTest, NoMatchAndFailingServicesEndInTheSameFailure) {
  struct Case {
    const char* name;
    LoopbackRoute answer;
  };
  const Case cases[] = {
      {"empty answer", {200, "application/json", "[]", false}},
      {"service error", {503, "text/plain", "busy", false}},
      {"not JSON", {200, "application/json", "<html>", false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server.route(searchTarget("不存在的地方"), c.answer);
    const ToolResult r = call("locate_place", {{"place", "不存在的地方"}});
    EXPECT_EQ(r.status, ToolExecutionStatus::failure);
    EXPECT_EQ(r.summary, QStringLiteral("没有找到地名「不存在的地方」。请换个更具体的名称试试。"));
    EXPECT_FALSE(viewBounds());
  }
}

TEST_F(LocatePlaceTest, ABlankPlaceFailsBeforeTheMapAndTheMapBeforeTheSearch) {
  EXPECT_EQ(summary(callWithoutMap("locate_place", {{"place", "  "}})),
            QStringLiteral("未提供地名。"));
  // This context has a working geocoder but no map, so the message shows that the map is checked
  // before a search begins.
  ToolContext noMap;
  noMap.geocoder = geocoder.get();
  EXPECT_EQ(summary(callWith(noMap, "locate_place", {{"place", "昆明"}})), test::kNoMap);
  EXPECT_TRUE(server.requests().isEmpty());
}

}  // namespace
}  // namespace terrakit
