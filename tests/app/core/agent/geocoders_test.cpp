/*
 * Checks place search in three stages: a gazetteer read from a JSON asset, an online service
 * reached over HTTP, and a composite that turns to the online part when the gazetteer has nothing.
 * The fixture points the configured geocoder host at a loopback server, so a test routes an exact
 * request target first, searches, and then inspects what the server received. Failures surface as
 * exceptions from the online part alone but as an empty list from the composite.
 */
#include "core/agent/geocoders.h"
#include "core/agent/agent_net_config.h"
#include "support/loopback_http_server.h"
#include "support/msg_api_test_support.h"
#include "support/wait.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace terrakit;
using test::LoopbackHttpServer;

namespace {

// Ties and near names are listed before the places that must win them.
const char* kGazetteer = R"({"places": [
  {"name": "成都东部新区", "level": "district", "lng": 104.5, "lat": 30.4},
  {"name": "成都市", "level": "city", "lng": 104.06, "lat": 30.67, "parent": "四川省"},
  {"name": "杭州湾新区", "level": "district", "lng": 121.3, "lat": 30.3},
  {"name": "杭州市", "level": "city", "lng": 120.16, "lat": 30.29},
  {"name": "广西", "level": "province", "lng": 108.3, "lat": 23.8},
  {"name": "广西壮族自治区", "level": "province", "lng": 108.4, "lat": 23.9},
  {"name": "朝阳", "level": "district", "lng": 116.4, "lat": 39.9},
  {"name": "朝阳", "level": "city", "lng": 120.4, "lat": 41.6},
  {"name": "良渚镇", "level": "town", "lng": 120.0, "lat": 30.4, "parent": "余杭区"},
  "not a place",
  {"name": 12, "lng": 1, "lat": 2}
]})";

// The local QFile flushes and closes on return, so a geocoder that opens the path afterwards finds
// the complete bytes.
QString writeFile(const QTemporaryDir& dir, const QString& name, const QByteArray& bytes) {
  const QString path = dir.filePath(name);
  QFile f(path);
  EXPECT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(bytes);
  return path;
}

QStringList names(const QList<GeoPlace>& places) {
  QStringList out;
  for (const auto& p : places) out.append(p.displayName);
  return out;
}

QList<GeoPlace> searchNow(Geocoder& geocoder, const QString& query, int limit) {
  return test::valueOf(geocoder.search(query, limit));
}

class GeocodersTest : public ::testing::Test {
protected:
  GeocodersTest() : config(withHost(server.baseUrl())) {}
  static AgentNetConfig withHost(const QString& host) {
    AgentNetConfig c = AgentNetConfig::builtIn();
    c.osmGeocoderHost = host;
    return c;
  }

  // Members are built in this order whatever the initializer list says, and config needs
  // server.baseUrl(), so server must stay declared above it. Destruction runs backwards: the
  // config override goes before the server it points to.
  QTemporaryDir dir;
  LoopbackHttpServer server;
  AgentNetConfig::Scoped config;
};

TEST_F(GeocodersTest, GazetteerScoresNamesAndBreaksTiesByLevel) {
  OfflineGazetteerGeocoder gazetteer(writeFile(dir, "g.json", kGazetteer));
  struct Case {
    QString query;
    int limit;
    QStringList expected;
  };
  const Case cases[] = {
      // 成都 strips to nothing shorter: 成都市 strips to it (80), the new area only starts with it.
      {"成都", 5, {"四川省 成都市", "成都东部新区"}},
      {" 成都 ", 1, {"四川省 成都市"}},
      // 杭州 strips to 杭: both only start with the query (60); the city wins the tie.
      {"杭州", 5, {"杭州市", "杭州湾新区"}},
      // The full name is exact (100); the short one strips to the same (80).
      {"广西壮族自治区", 5, {"广西壮族自治区", "广西"}},
      {"朝阳", 5, {"朝阳", "朝阳"}},
      // One character: only equal names, never prefixes or containment.
      {"市", 5, {}},
      {"  ", 5, {}},
      {"良渚镇", 5, {"余杭区 良渚镇"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query.toStdString());
    EXPECT_EQ(names(searchNow(gazetteer, c.query, c.limit)), c.expected);
  }
  // Equal names: the city before the district.
  const auto chaoyang = searchNow(gazetteer, "朝阳", 5);
  // Both entries carry the same name, so the longitude tells them apart: 120.4 is the city,
  // although the district at 116.4 stands first in the asset.
  ASSERT_EQ(chaoyang.size(), 2);
  EXPECT_DOUBLE_EQ(chaoyang[0].lng, 120.4);

  const auto town = searchNow(gazetteer, "良渚镇", 1);
  ASSERT_EQ(town.size(), 1);
  ASSERT_TRUE(town[0].boundsWgs84);
  // The asset holds just a point, so the box is built around it by level. A town reaches 0.06°
  // each way, giving 119.94, 30.34, 120.06, 30.46 as west, south, east, north.
  const auto b = *town[0].boundsWgs84;
  EXPECT_DOUBLE_EQ(b[0], 120.0 - 0.06);
  EXPECT_DOUBLE_EQ(b[1], 30.4 - 0.06);
  EXPECT_DOUBLE_EQ(b[2], 120.0 + 0.06);
  EXPECT_DOUBLE_EQ(b[3], 30.4 + 0.06);
}

TEST_F(GeocodersTest, SuffixesAreStrippedOnceInTheirOrder) {
  // One suffix goes per call: 延边朝鲜族自治州 loses 自治州 and keeps 朝鲜族. Longer suffixes have to be tried
  // before the shorter ones they end in, or 新疆维吾尔自治区 would stop at 新疆维吾尔. A text that is nothing
  // but a suffix, such as 市, stays whole instead of becoming empty.
  const std::pair<QString, QString> cases[] = {
      {"新疆维吾尔自治区", "新疆"},
      {"延边朝鲜族自治州", "延边朝鲜族"},
      {"阿里地区", "阿里"},
      {"杭州", "杭"},
      {"市", "市"},
      {"余杭区", "余杭"},
      {"成都", "成都"},
  };
  for (const auto& [text, stripped] : cases)
    EXPECT_EQ(OfflineGazetteerGeocoder::stripSuffix(text), stripped) << text.toStdString();
}

TEST_F(GeocodersTest, TheShippedGazetteerAnswersProvincesAndCities) {
  OfflineGazetteerGeocoder gazetteer;
  EXPECT_EQ(names(searchNow(gazetteer, "成都", 1)), QStringList{"四川省 成都市"});
  EXPECT_EQ(names(searchNow(gazetteer, "北京", 1)), QStringList{"北京市"});
  const auto province = searchNow(gazetteer, "四川省", 1);
  ASSERT_EQ(province.size(), 1);
  // A province reaches 2° to either side of its point, hence a width of 4.0.
  EXPECT_DOUBLE_EQ((*province[0].boundsWgs84)[2] - (*province[0].boundsWgs84)[0], 4.0);
}

TEST_F(GeocodersTest, AnUnusableAssetLeavesTheAnswerToTheOnlineService) {
  server.route(
      "/search?q=%E6%88%90%E9%83%BD&format=jsonv2&limit=1&addressdetails=0&"
      "countrycodes=cn&accept-language=zh-CN",
      {200, "application/json",
       R"([{"lat":"30.66","lon":"104.06","display_name":"成都市, 四川省, 中国"}])", false});
  // The first entry alone could answer 成都, but the text "120.16" where a number belongs makes the
  // whole asset unusable. That is stricter than for the stray string and the numeric name in
  // kGazetteer, which are passed over while their neighbours still answer.
  const QByteArray broken = R"({"places": [
    {"name": "成都市", "level": "city", "lng": 104.06, "lat": 30.67},
    {"name": "杭州市", "level": "city", "lng": "120.16", "lat": 30.29}]})";
  const QStringList assets = {writeFile(dir, "broken.json", broken), dir.filePath("missing.json"),
                              writeFile(dir, "garbage.json", "{not json")};
  for (const QString& asset : assets) {
    SCOPED_TRACE(asset.toStdString());
    // unique_ptr cannot be copied out of a braced list, so the parts are pushed one by one and the
    // vector is moved into the composite, which then owns them.
    std::vector<std::unique_ptr<Geocoder>> parts;
    parts.push_back(std::make_unique<OfflineGazetteerGeocoder>(asset));
    parts.push_back(std::make_unique<NominatimGeocoder>());
    CompositeGeocoder composite(std::move(parts));
    EXPECT_EQ(names(searchNow(composite, "成都", 1)), QStringList{"成都市, 四川省, 中国"});
  }
  // One request per asset shows that none of the three was answered offline.
  EXPECT_EQ(server.requests().size(), 3);
}

TEST_F(GeocodersTest, OnlineRequestHasItsParametersInOrderAndCannotBeRewritten) {
  // Delimiters in the query stay inside "q".
  const QByteArray target =
      "/search?q=%E6%88%90%E9%83%BD%26format%3Dxml%2B1&format=jsonv2&limit=3&addressdetails=0&"
      "countrycodes=cn&accept-language=zh-CN";
  server.route(target, {200, "application/json", "[]", false});
  NominatimGeocoder online;
  // The outer spaces are trimmed before encoding, so no %20 appears in the target. Inside the
  // query & becomes %26, = becomes %3D and + becomes %2B; a raw & would start a second format
  // parameter, and a raw + is commonly read as a space.
  EXPECT_TRUE(searchNow(online, "  成都&format=xml+1 ", 3).isEmpty());
  ASSERT_EQ(server.requests().size(), 1);
  const auto& r = server.requests()[0];
  EXPECT_EQ(r.method, "GET");
  EXPECT_EQ(r.target, target);
  EXPECT_EQ(r.header("user-agent"), "terrakit/1.0 (desktop GIS assistant)");
  EXPECT_EQ(r.header("accept"), "application/json");
  EXPECT_EQ(r.header("accept-language"), "zh-CN");
  // A blank query asks nobody.
  EXPECT_TRUE(searchNow(online, "  ", 3).isEmpty());
  EXPECT_EQ(server.requests().size(), 1);
}

TEST_F(GeocodersTest, OnlineAnswersBecomePlacesWithWestSouthEastNorthBoxes) {
  // Coordinates may arrive as text or as numbers. A latitude that is missing or unreadable drops
  // the place, and so does an entry that is no object. A box with three values or a non-numeric
  // one costs only the box, and a missing display_name leaves an empty name, so four of the seven
  // entries remain.
  const QByteArray body = R"([
    {"lat": "30.5", "lon": "114.3", "display_name": "武汉市", "boundingbox": ["29.9", "31.4", "113.7", "115.1"]},
    {"lat": 31.2, "lon": 121.5, "display_name": "上海市", "boundingbox": [30.7, 31.9, 120.9, 122.1]},
    {"lat": "22.5", "lon": "114.1", "display_name": "深圳市", "boundingbox": ["22.4", "22.9", "113.7"]},
    {"lat": "x", "lon": "114.1", "display_name": "坏点"},
    {"lon": "114.1", "display_name": "缺纬度"},
    {"lat": "25.0", "lon": "102.7", "boundingbox": ["24", "26", "east", "103"]},
    7
  ])";
  const QList<GeoPlace> places = NominatimGeocoder::parseAnswer(body, 10);
  ASSERT_EQ(names(places), (QStringList{"武汉市", "上海市", "深圳市", ""}));
  // The service sends south, north, west, east; the place stores west, south, east, north. So
  // 29.9, 31.4, 113.7, 115.1 turns into 113.7, 29.9, 115.1, 31.4.
  EXPECT_EQ(*places[0].boundsWgs84, (std::array<double, 4>{113.7, 29.9, 115.1, 31.4}));
  EXPECT_EQ(*places[1].boundsWgs84, (std::array<double, 4>{120.9, 30.7, 122.1, 31.9}));
  EXPECT_FALSE(places[2].boundsWgs84);
  EXPECT_FALSE(places[3].boundsWgs84);
  EXPECT_DOUBLE_EQ(places[0].lng, 114.3);
  EXPECT_DOUBLE_EQ(places[0].lat, 30.5);
  // An object instead of an array at the top level counts as no places, not as a failure.
  EXPECT_TRUE(NominatimGeocoder::parseAnswer(R"({"error": "x"})", 10).isEmpty());
  EXPECT_EQ(NominatimGeocoder::parseAnswer(body, 2).size(), 2);
}

TEST_F(GeocodersTest, OnlineFailuresAreGeocodeExceptionsThatTheCompositeSwallows) {
  const QByteArray target =
      "/search?q=%E6%88%90%E9%83%BD&format=jsonv2&limit=1&addressdetails=0&countrycodes=cn&"
      "accept-language=zh-CN";
  server.route(target, {503, "text/plain", "busy", false});
  NominatimGeocoder online;
  EXPECT_EQ(test::failureMessage<GeocodeException>(online.search("成都", 1)),
            QStringLiteral("地理编码服务返回 HTTP 503"));

  std::vector<std::unique_ptr<Geocoder>> parts;
  parts.push_back(std::make_unique<OfflineGazetteerGeocoder>(dir.filePath("missing.json")));
  parts.push_back(std::make_unique<NominatimGeocoder>());
  CompositeGeocoder composite(std::move(parts));
  // The gazetteer has no asset and the service still replies 503, yet the caller gets an empty
  // list. From the composite, "nothing found" and "could not ask" look the same.
  EXPECT_TRUE(searchNow(composite, "成都", 1).isEmpty());

  // Not reachable, or not configured: a request failure.
  AgentNetConfig::Scoped closed(
      withHost(QStringLiteral("http://127.0.0.1:%1").arg(LoopbackHttpServer::closedPort())));
  // The geocoder was built while the loopback host was configured, yet it now fails to connect
  // instead of reporting 503. The host must therefore be read at search time, not kept from
  // construction.
  EXPECT_TRUE(test::failureMessage<GeocodeException>(online.search("成都", 1))
                  .startsWith(QStringLiteral("地理编码请求失败：")));
  AgentNetConfig::Scoped empty(withHost(QString()));
  EXPECT_TRUE(test::failureMessage<GeocodeException>(online.search("成都", 1))
                  .startsWith(QStringLiteral("地理编码请求失败：")));
  EXPECT_EQ(GeocodeException("x").toString(), QStringLiteral("GeocodeException: x"));
}

}  // namespace
