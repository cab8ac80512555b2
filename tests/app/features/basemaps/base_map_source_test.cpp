// Base-map records: tile URLs, the JSON form, the built-in list and the installation settings
// that complete it.
#include <gtest/gtest.h>

#include <QFile>

#include <sys/stat.h>

#include "features/basemaps/base_map_source.h"
#include "features/basemaps/builtin_map_sources.h"
#include "support/test_env.h"

namespace terrakit {
namespace {

// The settings-file test expects the tile token, the WMTS token and the satellite key to be read
// back unchanged, so their length and digits must stay in the form readFile accepts.
const QString kTileToken = QString(64, QLatin1Char('a'));
const QString kWmtsToken = QStringLiteral("0123456789abcdef0123456789abcdef");
const QString kSatKey = QString(32, QLatin1Char('b'));
const QString kSatToken = QString(32, QLatin1Char('c'));

TEST(BaseMapSourceTest, TileUrlFillsEveryPlaceholderAndFlipsTmsRows) {
  struct Case {
    const char* url;
    bool flipY;
    int z, x, y;
    const char* expected;
  };
  // Flipping maps row y to 2^z - 1 - y: at level 3, row 2 becomes 8 - 1 - 2 = 5, and at level 0
  // the single row stays 0. A placeholder that occurs twice is filled both times, and an unknown
  // one such as {q} is left as it stands.
  const Case cases[] = {
      {"https://t/{z}/{x}/{y}.png", true, 0, 0, 0, "https://t/0/0/0.png"},
      {"https://t/{z}/{x}/{y}.png", true, 3, 6, 2, "https://t/3/6/5.png"},
      {"https://t/{z}/{x}/{y}.png", false, 3, 6, 2, "https://t/3/6/2.png"},
      {"https://t/{z}/{x}/{y}?level={z}&q={q}", false, 7, 1, 2, "https://t/7/1/2?level=7&q={q}"},
  };
  for (const Case& c : cases) {
    BaseMapSource s;
    s.url = QString::fromUtf8(c.url);
    s.flipY = c.flipY;
    EXPECT_EQ(s.tileUrl(c.z, c.x, c.y), QString::fromUtf8(c.expected)) << c.url;
  }
}

TEST(BaseMapSourceTest, JsonRoundTripAndDefaults) {
  BaseMapSource s;
  s.name = QStringLiteral("本地");
  s.url = QStringLiteral("https://t/{z}/{x}/{y}");
  s.flipY = true;
  s.maxZoom = 19;
  s.visible = true;
  s.opacity = 0.5;
  // Set so that the dump below proves the local path is not written to the JSON; the record read
  // back therefore has none.
  s.mbtilesPath = QStringLiteral("/x.mbtiles");
  const Json j = s.toJson();
  EXPECT_EQ(
      j.dump(),
      R"({"name":"本地","url":"https://t/{z}/{x}/{y}","flipY":true,"maxZoom":19,"visible":true,"opacity":0.5})");
  const BaseMapSource back = BaseMapSource::fromJson(j);
  EXPECT_EQ(back.name, s.name);
  EXPECT_TRUE(back.flipY);
  EXPECT_EQ(back.maxZoom, 19);
  // The JSON has no key for this; a record read from JSON comes back as user-defined.
  EXPECT_TRUE(back.userDefined);
  EXPECT_FALSE(back.mbtilesPath);

  // An explicit null for maxZoom counts as absent and gives the default of 18.
  const BaseMapSource minimal =
      BaseMapSource::fromJson(Json::parse(R"({"name":"a","url":"https://t/{z}","maxZoom":null})"));
  EXPECT_FALSE(minimal.visible);
  EXPECT_FALSE(minimal.flipY);
  EXPECT_EQ(minimal.maxZoom, 18);
  EXPECT_DOUBLE_EQ(minimal.opacity, 1.0);
  EXPECT_TRUE(minimal.userDefined);

  // A fractional zoom is cut, not rounded: 16.9 gives 16.
  EXPECT_EQ(BaseMapSource::fromJson(Json::parse(R"({"maxZoom":16.9})")).maxZoom, 16);
  // Each text is valid JSON, so the exception comes from fromJson: a present field of the wrong
  // type is refused, not converted or replaced by its default, and so is a top level that is not
  // an object.
  for (const char* bad : {R"({"name":3})", R"({"flipY":"true"})", R"({"maxZoom":"16"})",
                          R"({"opacity":true})", R"([1])"}) {
    EXPECT_THROW(BaseMapSource::fromJson(Json::parse(bad)), std::invalid_argument) << bad;
  }
}

// Leaves wmtsToken empty, which the checks on entries 3 to 5 of the preset list depend on.
BaseMapServiceSettings loopbackSettings() {
  BaseMapServiceSettings s;
  s.tileHost = QStringLiteral("http://127.0.0.1:9");
  s.tileToken = kTileToken;
  s.wmtsHost = QStringLiteral("https://wmts.example");
  s.satelliteHost = QStringLiteral("https://sat.example");
  s.satelliteAccessKey = kSatKey;
  s.satelliteToken = kSatToken;
  return s;
}

TEST(BuiltinMapSources, SevenInOrderCompletedWithTheSettingsAndDisabledWithoutAKey) {
  const auto list = presetBaseMaps(loopbackSettings());
  // Must stop the test on failure, since the loop and the checks below index up to 6.
  ASSERT_EQ(list.size(), 7);
  const QStringList names{"星图标注",   "星图影像",   "星图矢量", "天地图影像",
                          "天地图标注", "天地图矢量", "吉林一号"};
  for (int i = 0; i < 7; ++i) {
    EXPECT_EQ(list[i]->name, names[i]);
    EXPECT_FALSE(list[i]->visible);
    EXPECT_FALSE(list[i]->userDefined);
    EXPECT_EQ(list[i]->maxZoom, 18);
    // Just the last entry, the satellite service, counts its rows from the bottom.
    EXPECT_EQ(list[i]->flipY, i == 6);
  }
  // The token is already part of the template, while the tile placeholders remain for tileUrl to
  // fill.
  EXPECT_EQ(list[1]->url, QStringLiteral("http://127.0.0.1:9/base/v1/img/{z}/{x}/{y}?tmsIds=w&"
                                         "format=webp&token=") +
                              kTileToken);
  EXPECT_TRUE(list[1]->available);
  // The national service has a host but no token: listed, unavailable.
  for (int i = 3; i < 6; ++i) EXPECT_FALSE(list[i]->available) << i;
  EXPECT_TRUE(list[6]->available);
  EXPECT_EQ(list[6]->url, QStringLiteral("https://sat.example/getMap/{z}/{x}/{y}?mk=") + kSatKey +
                              QStringLiteral("&tk=") + kSatToken);
  // Nothing configured: nothing available.
  for (const auto& s : presetBaseMaps(BaseMapServiceSettings{})) EXPECT_FALSE(s->available);
  // Masking hides both the access key and the token but keeps the rest of the URL readable,
  // placeholders included.
  EXPECT_EQ(loopbackSettings().mask(list[6]->url),
            QStringLiteral("https://sat.example/getMap/{z}/{x}/{y}?mk=****&tk=****"));
}

TEST(BuiltinMapSources, SettingsFileIsReadOnlyWhenPrivateAndWellFormed) {
  test::TempDir dir;
  // Mixes good and bad fields in one file: a host with a trailing slash, a plain http host that is
  // not loopback, and a malformed satellite token.
  const QByteArray text = QStringLiteral(R"({
    "tileService": {"host": "https://tiles.example/", "token": "%1"},
    "wmtsService": {"host": "http://tiles.example", "token": "%2"},
    "satelliteService": {"host": "https://sat.example", "accessKey": "%3", "token": "NOTHEX"}
  })")
                              .arg(kTileToken, kWmtsToken, kSatKey)
                              .toUtf8();
  const QString path = dir.write(QStringLiteral("services.json"), text);

  ::chmod(QFile::encodeName(path).constData(), 0644);
  // Mode 0644 lets other users read the file, so its token is not taken. The same bytes under 0600
  // are accepted below, so the permission bits alone make the difference.
  EXPECT_TRUE(BaseMapServiceSettings::readFile(path).tileToken.isEmpty());

  ::chmod(QFile::encodeName(path).constData(), 0600);
  const BaseMapServiceSettings s = BaseMapServiceSettings::readFile(path);
  // The trailing slash is gone; paths such as "/base/v1/..." are appended to the host and would
  // otherwise start with two.
  EXPECT_EQ(s.tileHost, QStringLiteral("https://tiles.example"));
  EXPECT_EQ(s.tileToken, kTileToken);
  EXPECT_TRUE(s.wmtsHost.isEmpty());  // plain http off the loopback interface
  // Fields are judged one by one: the refused host does not take its token with it.
  EXPECT_EQ(s.wmtsToken, kWmtsToken);
  EXPECT_EQ(s.satelliteAccessKey, kSatKey);
  EXPECT_TRUE(s.satelliteToken.isEmpty());  // not of the key's form

  // A file that does not exist gives empty settings, not an error.
  EXPECT_TRUE(
      BaseMapServiceSettings::readFile(dir.file(QStringLiteral("none.json"))).tileHost.isEmpty());

  struct HostCase {
    const char* host;
    bool ok;
  };
  // Plain http passes for the loopback address, with a port allowed; elsewhere https is required.
  // Another scheme, user information, a path with a query and an empty text are refused.
  for (const HostCase& c :
       {HostCase{"https://a.example", true}, HostCase{"http://127.0.0.1:8080", true},
        HostCase{"http://a.example", false}, HostCase{"ftp://a.example", false},
        HostCase{"https://u:p@a.example", false}, HostCase{"https://a.example/x?y", false},
        HostCase{"", false}}) {
    EXPECT_EQ(BaseMapServiceSettings::isAcceptableHost(QString::fromUtf8(c.host)), c.ok) << c.host;
  }
}

}  // namespace
}  // namespace terrakit
