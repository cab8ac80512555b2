// The OSM and web lookup tools against a scripted service on 127.0.0.1: what each request
// carries, how answers are shaped and cut, and which page addresses are never handed on.
#include "core/agent/agent_http.h"
#include "core/agent/agent_net_config.h"
#include "features/agent_tools/osm_tools.h"
#include "features/agent_tools/web_tools.h"
#include "support/loopback_http_server.h"
#include "tool_fixture.h"

#include <QTest>

namespace terrakit {
namespace {

using test::LoopbackHttpServer;
using test::LoopbackRoute;

// Runs each tool against a loopback server that answers from scripted routes, then compares the
// summary and data it returns with the requests the server recorded. The fixture starts the
// server, then installs a network config whose service addresses lead to it, so a test only adds
// routes and calls tools. Most calls go by tool name; a few go straight to a tool object or helper
// to reach what a named call would hide. Two tests lay a second config over the first, one with a
// closed port and one with empty addresses. This constant, the text for a refused connection,
// tells those two outcomes apart.
const QString kRefused = QStringLiteral("网络不可达或服务未启动（连接失败）。");

LoopbackRoute json(const std::string& body) {
  LoopbackRoute r;
  r.body = QByteArray::fromStdString(body);
  return r;
}

// Settings not replaced here keep their built-in values. The first two addresses are bare bases to
// which the tools add paths such as /search or /reverse, while the Overpass one is a full
// endpoint. Geocoding and web search therefore share /search on this server, and the geocoding
// routes differ by carrying their query string.
AgentNetConfig servicesOn(const QString& base) {
  AgentNetConfig c = AgentNetConfig::builtIn();
  c.webServiceBaseUrl = base;
  c.osmGeocoderHost = base;
  c.overpassEndpoint = base + QStringLiteral("/api/interpreter");
  return c;
}

class OsmWebToolsTest : public test::ToolFixture {
protected:
  // The config needs the server's address, so server must stay declared above config: members are
  // built in declaration order, whatever this list says.
  OsmWebToolsTest() : config(servicesOn(server.baseUrl())) {}
  // Waits while the server still exists, because members are destroyed only after TearDown. A
  // request still live after kHangGuardMs fails the test instead of leaking into the next one.
  void TearDown() override {
    EXPECT_TRUE(QTest::qWaitFor([] { return AgentHttp::liveRequests() == 0; }, test::kHangGuardMs));
  }

  // Needs at least one recorded request, as last() on an empty list is not allowed. A body that is
  // not JSON makes parse throw, which also fails the test.
  Json lastJsonBody() const { return Json::parse(server.requests().last().body.toStdString()); }

  LoopbackHttpServer server;
  AgentNetConfig::Scoped config;
};

TEST_F(OsmWebToolsTest, GeocodeAsksForTheClampedLimitAndShapesTheHits) {
  // limit 0 asks for one hit, 9 for five; the query keeps its order.
  const std::string hits = R"([
    {"display_name":"昆明市","lat":"25.04","lon":"102.71","boundingbox":["24.9","25.1","102.6","102.8"]},
    {"display_name":"三边","lat":25.1,"lon":"102.8","boundingbox":["1","2","3"]},
    {"display_name":"坏的","lat":"北","lon":"102.8"},
    "not a map"])";
  // Both routes return the same four entries, so any difference between the two results comes from
  // the tool's own handling and not from the service.
  server.route("/search?q=Kunming&format=jsonv2&limit=1&accept-language=zh-CN", json(hits));
  server.route("/search?q=Kunming&format=jsonv2&limit=5&accept-language=zh-CN", json(hits));

  // The spaces around the place must be trimmed for the request to read q=Kunming. The service
  // sends two usable hits despite limit=1, so the count of 1 shows that the tool cuts the list
  // itself.
  const ToolResult one = callWithoutMap("osm_geocode", {{"place", " Kunming "}, {"limit", 0}});
  EXPECT_EQ(one.status, ToolExecutionStatus::success) << one.summary.toStdString();
  EXPECT_EQ(one.summary, QStringLiteral("找到 1 个匹配。"));
  const Json& first = one.data["results"][0];
  EXPECT_EQ(first["name"], "昆明市");
  EXPECT_DOUBLE_EQ(first["lng"].get<double>(), 102.71);
  EXPECT_DOUBLE_EQ(first["lat"].get<double>(), 25.04);
  // The service gives south, north, west, east as strings; the tool returns west, south, east,
  // north as numbers. So 24.9, 25.1, 102.6, 102.8 becomes 102.6, 24.9, 102.8, 25.1.
  EXPECT_EQ(first["boundsWgs84"], Json::array({102.6, 24.9, 102.8, 25.1}));

  const ToolResult five = callWithoutMap("osm_geocode", {{"place", "Kunming"}, {"limit", 9}});
  // Two of four entries survive: the one with lat "北" and the plain string are dropped. This must
  // be an ASSERT, because the lines below index entry 1 of a const array, which is undefined if it
  // is not there.
  ASSERT_EQ(five.summary, QStringLiteral("找到 2 个匹配。"));
  // A box of three items gives no bounds; a hit without parsable coordinates is skipped.
  EXPECT_FALSE(five.data["results"][1].contains("boundsWgs84"));
  // Coordinates may arrive as numbers or as strings: this hit has a numeric lat beside a string
  // lon.
  EXPECT_DOUBLE_EQ(five.data["results"][1]["lat"].get<double>(), 25.1);
  EXPECT_EQ(server.targets().size(), 2);
}

TEST_F(OsmWebToolsTest, GeocodeFailuresNameWhatWentWrong) {
  // The cases below pass no limit, so limit=1 in these routes is the tool's default.
  server.route("/search?q=Nowhere&format=jsonv2&limit=1&accept-language=zh-CN", json("[]"));
  server.route("/search?q=Broken&format=jsonv2&limit=1&accept-language=zh-CN",
               json(R"([{"lat":"x","lon":"y"},{"display_name":"无坐标"}])"));
  struct Case {
    Json args;
    QString summary;
  };
  // Each case stops at a later stage: the first is blank once trimmed, the second gets a valid but
  // empty list, and the third gets two hits of which neither has usable coordinates.
  const Case cases[] = {
      {{{"place", "  "}}, QStringLiteral("地名为空。")},
      {{{"place", "Nowhere"}}, QStringLiteral("没有找到「Nowhere」。")},
      {{{"place", "Broken"}}, QStringLiteral("结果解析为空。")},
  };
  for (const Case& c : cases) {
    const ToolResult r = callWithoutMap("osm_geocode", c.args);
    EXPECT_EQ(r.status, ToolExecutionStatus::failure) << c.args.dump();
    EXPECT_EQ(r.summary, c.summary) << c.args.dump();
  }
}

TEST_F(OsmWebToolsTest, ReverseGeocodeSendsWholeNumbersWithAFraction) {
  // A whole number gains ".0", while other values keep their short decimal form: -0.1 must not
  // turn into the long expansion of its binary value.
  EXPECT_EQ(osm_tools::_coordinateText(120), QStringLiteral("120.0"));
  EXPECT_EQ(osm_tools::_coordinateText(25.04), QStringLiteral("25.04"));
  EXPECT_EQ(osm_tools::_coordinateText(-0.1), QStringLiteral("-0.1"));

  // The tool's lng argument travels as lon and comes before lat. 120 goes out as 120.0, and 30.25
  // is unchanged.
  server.route("/reverse?lon=120.0&lat=30.25&format=jsonv2&accept-language=zh-CN",
               json(R"({"display_name":"杭州市西湖区"})"));
  server.route("/reverse?lon=1.0&lat=2.0&format=jsonv2&accept-language=zh-CN", json(R"({})"));
  server.route("/reverse?lon=3.0&lat=4.0&format=jsonv2&accept-language=zh-CN", json(R"([1])"));

  const ToolResult named = callWithoutMap("osm_reverse_geocode", {{"lng", 120}, {"lat", 30.25}});
  EXPECT_EQ(named.status, ToolExecutionStatus::success);
  EXPECT_EQ(named.summary, QStringLiteral("杭州市西湖区"));
  EXPECT_EQ(named.data["name"], "杭州市西湖区");

  // An object without display_name counts as a place with no name, while an answer that is not an
  // object, such as [1], counts as a parse failure.
  EXPECT_EQ(callWithoutMap("osm_reverse_geocode", {{"lng", 1}, {"lat", 2}}).summary,
            QStringLiteral("该坐标无匹配地名。"));
  EXPECT_EQ(callWithoutMap("osm_reverse_geocode", {{"lng", 3}, {"lat", 4}}).summary,
            QStringLiteral("结果解析失败。"));
  // The registry checks types first; the tool itself still refuses a coordinate it cannot read.
  for (const Json& args : {Json{{"lng", "120"}, {"lat", 30}}, Json{{"lat", 30}}}) {
    // Calling the tool directly skips the registry's type check, so the string "120" and the
    // absent lng reach its own check. The temporary tool is gone after this statement, so the
    // future must not depend on it.
    QFuture<ToolResult> f = OsmReverseGeocodeTool().execute(args, ToolContext());
    test::settle(f);
    EXPECT_EQ(f.result().summary, QStringLiteral("需要 lng 与 lat。")) << args.dump();
  }
  // Only the three well-formed calls were sent; both refusals happened before any request.
  EXPECT_EQ(server.targets().size(), 3);
}

TEST_F(OsmWebToolsTest, OverpassPostsTheQueryAndCutsAtTwoHundred) {
  Json elements = Json::array();
  for (int i = 0; i < 300; ++i) {
    Json e{{"type", "node"}, {"id", i}, {"lat", 25.0}, {"lon", 102.7}};
    // Element 0 has both tags, and name:zh wins over ref. Element 1 has only a numeric ref, which
    // becomes the text "7". The rest have no tags and get no name key at all.
    if (i == 0) e["tags"] = {{"name:zh", "医院"}, {"ref", "R1"}};
    if (i == 1) e["tags"] = {{"ref", 7}};
    elements.push_back(e);
  }
  server.route("/api/interpreter", json(Json{{"elements", elements}}.dump()));
  const QString query = QStringLiteral("[out:json];node[\"amenity\"=\"hospital\"];out 50;");
  // A limit of 500 is above the cap, so 200 applies.
  const ToolResult r = callWithoutMap("osm_overpass", {{"query", toStd(query)}, {"limit", 500}});
  ASSERT_EQ(r.status, ToolExecutionStatus::success) << r.summary.toStdString();
  EXPECT_EQ(r.summary, QStringLiteral("返回 300 个要素（已截断 200）。"));
  // The count is taken before the cut: it stays 300 while the list below holds 200.
  EXPECT_EQ(r.data["count"], 300);
  EXPECT_EQ(r.data["elements"].size(), 200u);
  EXPECT_EQ(r.data["elements"][0]["name"], "医院");
  EXPECT_EQ(r.data["elements"][1]["name"], "7");
  EXPECT_FALSE(r.data["elements"][2].contains("name"));

  const test::LoopbackRequest& sent = server.requests().last();
  EXPECT_EQ(sent.method, "POST");
  EXPECT_EQ(sent.header("content-type"), "application/x-www-form-urlencoded");
  // The query is percent-encoded as one form field, so its quotes, semicolons and equals sign
  // cannot be read as form syntax.
  EXPECT_EQ(sent.body, "data=" + QUrl::toPercentEncoding(query));

  EXPECT_EQ(callWithoutMap("osm_overpass", {{"query", " "}}).summary,
            QStringLiteral("Overpass QL 为空。"));
}

TEST_F(OsmWebToolsTest, WebSearchSendsEnginesOnlyWhenGivenAndReadsWrappedHits) {
  const std::string longText(400, 'a');
  // The hits sit under "data" instead of "results". The bare string among them is dropped, which
  // leaves two of three.
  server.route("/search", json(Json{{"data",
                                     {{{"title", "规范"},
                                       {"url", "https://example.org/a"},
                                       {"description", longText},
                                       {"engine", "bing"}},
                                      "skip",
                                      {{"title", "二"}}}}}
                                   .dump()));
  // An empty engines list counts as not given: the body compared below has no engines key, and its
  // limit of 8 is the default.
  const ToolResult r =
      callWithoutMap("web_search", {{"query", "林地 规范"}, {"engines", Json::array()}});
  ASSERT_EQ(r.status, ToolExecutionStatus::success) << r.summary.toStdString();
  EXPECT_EQ(r.summary, QStringLiteral("找到 2 条结果。"));
  EXPECT_EQ(lastJsonBody(), (Json{{"query", "林地 规范"}, {"limit", 8}}));
  const Json& hit = r.data["results"][0];
  // 400 characters are cut to 300 and an ellipsis is added, so a shortened snippet is 301
  // characters long.
  EXPECT_EQ(hit["snippet"], std::string(300, 'a') + "…");
  EXPECT_EQ(hit["engine"], "bing");
  // Missing url and description become empty strings, but a missing engine leaves its key out.
  // Comparing the whole object checks both.
  EXPECT_EQ(r.data["results"][1], (Json{{"title", "二"}, {"url", ""}, {"snippet", ""}}));

  // A limit of 50 is lowered to 20 before sending, and a filled engines list is passed on in its
  // given order.
  callWithoutMap("web_search", {{"query", "x"}, {"limit", 50}, {"engines", {"bing", "baidu"}}});
  EXPECT_EQ(lastJsonBody(), (Json{{"query", "x"}, {"limit", 20}, {"engines", {"bing", "baidu"}}}));

  // With both keys present, results wins over items. A results value that is not a list is passed
  // over for items, and input with no list gives an empty array, not an error.
  EXPECT_EQ(web_tools::_extractList(Json{{"items", {1}}, {"results", {2}}}), Json({2}));
  EXPECT_EQ(web_tools::_extractList(Json{{"results", "x"}, {"items", {3}}}), Json({3}));
  EXPECT_EQ(web_tools::_extractList(Json("x")), Json::array());
}

TEST_F(OsmWebToolsTest, FetchRaisesTheCharacterFloorAndCutsTheContent) {
  server.route("/fetch-web", json(Json{{"content", std::string(1200, 'x')}}.dump()));
  // The requested 10 characters become 1000, both in the maxChars sent and in the cut. The service
  // answers with 1200 here, so the tool has to enforce the limit itself; unlike a search snippet,
  // the cut text gets no ellipsis.
  const ToolResult r = callWithoutMap("fetch_web_content",
                                      {{"url", " http://93.184.216.34/page "}, {"max_chars", 10}});
  ASSERT_EQ(r.status, ToolExecutionStatus::success) << r.summary.toStdString();
  EXPECT_EQ(r.summary, QStringLiteral("已抓取网页正文。"));
  EXPECT_EQ(lastJsonBody(), (Json{{"url", "http://93.184.216.34/page"}, {"maxChars", 1000}}));
  EXPECT_EQ(r.data["url"], "http://93.184.216.34/page");
  EXPECT_EQ(r.data["content"].get<std::string>().size(), 1000u);
  EXPECT_EQ(r.data["truncated"], true);
  EXPECT_EQ(r.data["untrusted"], true);
}

TEST_F(OsmWebToolsTest, FetchNeverHandsOnAddressesOfThisMachineOrTheLocalNetwork) {
  // With this route in place, an address that slipped through would come back as a successful
  // fetch, so the failures below can only come from the tool's check.
  server.route("/fetch-web", json(R"({"content":"secret"})"));
  // The list covers schemes other than http and https, names for this machine, private and
  // link-local ranges, IPv6 forms including an IPv4 address mapped into IPv6, and an empty host.
  // httpx would pass a mere test for the prefix "http".
  for (const char* url :
       {"ftp://x", "http://127.0.0.1/", "https://localhost:8080/a", "http://a.localhost/",
        "http://10.1.2.3/", "http://192.168.0.1/", "http://172.20.0.1/", "http://169.254.169.254/",
        "http://[::1]/", "http://[fe80::1]/", "http://[::ffff:127.0.0.1]/", "http://0.0.0.0/",
        "http:///path", "file:///etc/passwd", "httpx://example.org/"}) {
    const ToolResult r = callWithoutMap("fetch_web_content", {{"url", url}});
    EXPECT_EQ(r.status, ToolExecutionStatus::failure) << url;
    EXPECT_EQ(r.summary, QStringLiteral("url 无效。")) << url;
  }
  EXPECT_TRUE(server.requests().isEmpty());
}

TEST_F(OsmWebToolsTest, FetchChecksWhereAHostNameLeads) {
  server.route("/fetch-web", json(R"([{"content":"正文"}])"));
  QStringList asked;
  // The tool takes its name lookup as a function, so the test decides where each host leads
  // without real DNS, and records what was asked. asked is captured by reference and must outlive
  // the tool.
  FetchWebContentTool tool([&asked](const QString& host) {
    asked << host;
    QList<QHostAddress> addresses{QHostAddress(QStringLiteral("93.184.216.34"))};
    // The public address comes first and the private one second, so the tool has to check the
    // whole list: one local address is enough to refuse the host.
    if (host == QLatin1String("intranet.example"))
      addresses << QHostAddress(QStringLiteral("10.0.0.5"));
    if (host == QLatin1String("gone.example")) addresses.clear();
    return QtFuture::makeReadyFuture(addresses);
  });
  auto run = [&](const char* url) {
    QFuture<ToolResult> f = tool.execute(Json{{"url", url}}, ToolContext());
    test::settle(f);
    return f.result();
  };
  // The host is lower-cased and loses its trailing dot before the lookup, so "Example.org." is
  // asked as "example.org". The answer is a list around the object, and its content is still
  // found.
  const ToolResult ok = run("https://Example.org./doc");
  EXPECT_EQ(ok.summary, QStringLiteral("已抓取网页正文。"));
  EXPECT_EQ(ok.data["content"], "正文");
  EXPECT_EQ(ok.data["truncated"], false);
  EXPECT_EQ(run("https://intranet.example/").summary, QStringLiteral("url 无效。"));
  EXPECT_EQ(run("https://gone.example/").summary, QStringLiteral("url 无效。"));
  EXPECT_EQ(asked, (QStringList{"example.org", "intranet.example", "gone.example"}));
  // Only the first of the three fetches reached the service; the other two ended after the lookup.
  EXPECT_EQ(server.requests().size(), 1);
}

TEST_F(OsmWebToolsTest, AnUnreachableServiceFailsBehindEachToolsPrefix) {
  const QString closed =
      QStringLiteral("http://127.0.0.1:%1").arg(LoopbackHttpServer::closedPort());
  // Lies over the fixture's config until the test ends, and is destroyed before it because locals
  // go before members.
  AgentNetConfig::Scoped down(servicesOn(closed));
  struct Case {
    const char* tool;
    Json args;
    QString prefix;
  };
  const Case cases[] = {
      {"osm_geocode", {{"place", "昆明"}}, QStringLiteral("地理编码不可用：")},
      {"osm_reverse_geocode", {{"lng", 1}, {"lat", 2}}, QStringLiteral("反向地理编码不可用：")},
      {"osm_overpass", {{"query", "node;out;"}}, QStringLiteral("Overpass 查询不可用：")},
      {"web_search", {{"query", "林地"}}, QStringLiteral("联网搜索不可用：")},
      {"fetch_web_content", {{"url", "http://93.184.216.34/"}}, QStringLiteral("网页抓取不可用：")},
  };
  for (const Case& c : cases) {
    const ToolResult r = callWithoutMap(QString::fromLatin1(c.tool), c.args);
    EXPECT_EQ(r.status, ToolExecutionStatus::failure) << c.tool;
    // Checks the start only, since the two web tools add more text after the common part; the
    // other tools must match it exactly.
    EXPECT_TRUE(r.summary.startsWith(c.prefix + kRefused)) << c.tool << r.summary.toStdString();
    // The web service runs beside the workbench: its tools say where they looked.
    if (QByteArray(c.tool).endsWith("web_search") || QByteArray(c.tool).startsWith("fetch"))
      EXPECT_TRUE(r.summary.contains(closed) &&
                  r.summary.contains(QStringLiteral("TERRAKIT_AGENT_WEB_SERVICE_URL")))
          << c.tool << r.summary.toStdString();
    else
      EXPECT_EQ(r.summary, c.prefix + kRefused) << c.tool;
  }
}

TEST_F(OsmWebToolsTest, AServiceWithoutAnAddressNamesTheMissingSetting) {
  // Only the three addresses are emptied, so each failure below comes from a missing address and
  // not from some other setting.
  AgentNetConfig none = AgentNetConfig::builtIn();
  none.webServiceBaseUrl.clear();
  none.osmGeocoderHost.clear();
  none.overpassEndpoint.clear();
  AgentNetConfig::Scoped unset(none);
  struct Case {
    const char* tool;
    Json args;
    const char* setting;
  };
  const Case cases[] = {
      {"osm_geocode", {{"place", "昆明"}}, "TERRAKIT_OSM_GEOCODER_HOST"},
      {"osm_reverse_geocode", {{"lng", 1}, {"lat", 2}}, "TERRAKIT_OSM_GEOCODER_HOST"},
      {"osm_overpass", {{"query", "node;out;"}}, "TERRAKIT_OVERPASS_ENDPOINT"},
      {"web_search", {{"query", "林地"}}, "TERRAKIT_AGENT_WEB_SERVICE_URL"},
      {"fetch_web_content", {{"url", "http://93.184.216.34/"}}, "TERRAKIT_AGENT_WEB_SERVICE_URL"},
  };
  for (const Case& c : cases) {
    const ToolResult r = callWithoutMap(QString::fromLatin1(c.tool), c.args);
    EXPECT_EQ(r.status, ToolExecutionStatus::failure) << c.tool;
    EXPECT_TRUE(r.summary.contains(QString::fromLatin1(c.setting))) << r.summary.toStdString();
    EXPECT_TRUE(r.summary.contains(QStringLiteral("未配置"))) << r.summary.toStdString();
    // The refused-connection text must be absent: the tool has to stop at the empty setting and
    // not try to connect.
    EXPECT_FALSE(r.summary.contains(kRefused)) << c.tool;
  }
  EXPECT_TRUE(server.requests().isEmpty());
}

// An empty list from search or Overpass has its own summary, distinct from that of a blank query.
// Fetching differs: null content is a failure.
TEST_F(OsmWebToolsTest, EmptyAnswersAreSuccessesWithoutData) {
  server.route("/search", json(R"({"results":[]})"));
  server.route("/api/interpreter", json(R"({"elements":[]})"));
  server.route("/fetch-web", json(R"({"content":null})"));
  const ToolResult search = callWithoutMap("web_search", {{"query", "无"}});
  EXPECT_EQ(search.status, ToolExecutionStatus::success);
  EXPECT_EQ(search.summary, QStringLiteral("未找到相关结果。"));
  EXPECT_EQ(callWithoutMap("osm_overpass", {{"query", "node;out;"}}).summary,
            QStringLiteral("查询成功，但无匹配要素。"));
  EXPECT_EQ(callWithoutMap("web_search", {{"query", " "}}).summary,
            QStringLiteral("搜索关键词为空。"));
  // A public literal address gets past the address check, so the call reaches the null content.
  const ToolResult fetched = callWithoutMap("fetch_web_content", {{"url", "https://1.1.1.1/"}});
  EXPECT_EQ(fetched.status, ToolExecutionStatus::failure);
  EXPECT_EQ(fetched.summary, QStringLiteral("未取到正文内容。"));
}

}  // namespace
}  // namespace terrakit
