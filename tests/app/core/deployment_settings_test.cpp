// Where the service addresses come from: the environment, then the services file, then the
// build's values; what reaches the clients, and when.
#include "core/deployment_settings.h"
#include "core/agent/agent_net_config.h"
#include "core/auth/auth_api_client.h"
#include "core/msg_api/msg_api_config.h"
#include "support/loopback_http_server.h"
#include "support/msg_api_test_support.h"
#include "support/test_env.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <unistd.h>

namespace terrakit {
namespace {

using S = DeploymentSetting;

const QString kKey = QStringLiteral("sk-secret-abcdefgh12345678");

// Global because qInstallMessageHandler takes a plain function pointer, which cannot carry a
// reference to the test's own list.
QStringList g_messages;
void capture(QtMsgType, const QMessageLogContext&, const QString& text) { g_messages << text; }

// DeploymentSettings is one object for the whole process, so each test points it at a services
// file in its own temporary directory and restores it afterwards. Tests change a source, call
// load() or setFileValue(), and then look at the client configurations that were filled from it.
class DeploymentSettingsTest : public ::testing::Test {
protected:
  void SetUp() override { test::useTestServices(dir.file("config/services.json")); }
  void TearDown() override { test::restoreTestServices(); }
  static DeploymentSettings& settings() { return DeploymentSettings::instance(); }

public:
  // Public because the case table further down calls it through a reference to this class, which
  // protected access would not allow from a derived test. The file is closed on return, so a
  // following load() sees all the bytes.
  void writeFile(const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(settings().filePath()).absolutePath());
    QFile f(settings().filePath());
    // A failed ASSERT leaves only this function; the calling test goes on.
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
  }

protected:
  test::TempDir dir;
};

TEST_F(DeploymentSettingsTest, TheEnvironmentComesBeforeTheFileAndTheFileBeforeTheBuild) {
  writeFile(R"({"serviceBaseUrl":"http://127.0.0.1:1/file","osmGeocoderHost":"127.0.0.1:2",)"
            R"("aiFormat":"json","aiApiKey":"sk-from-file-0000"})");
  // Owner-only, as the dialog writes it (a key others may read is reported).
  QFile::setPermissions(settings().filePath(), QFileDevice::ReadOwner | QFileDevice::WriteOwner);
  // The spaces around the address are deliberate: the value arrives trimmed in MsgApiConfig.
  qputenv("TERRAKIT_SERVICE_BASE_URL", " http://127.0.0.1:3/env ");
  qputenv("TERRAKIT_OVERPASS_ENDPOINT", "http://127.0.0.1:4/interpreter");
  // Files and variables changed above count only from this call on.
  settings().load();
  EXPECT_TRUE(settings().warning().isEmpty());

  EXPECT_EQ(settings().source(S::serviceBaseUrl), DeploymentSettings::Source::environment);
  EXPECT_EQ(settings().source(S::osmGeocoderHost), DeploymentSettings::Source::file);
  // Named neither in the file nor in the environment, so the build's value remains.
  EXPECT_EQ(settings().source(S::publicFileBaseUrl), DeploymentSettings::Source::builtIn);
  const MsgApiConfig& api = MsgApiConfig::instance();
  EXPECT_EQ(api.baseUrl, QStringLiteral("http://127.0.0.1:3/env"));
  EXPECT_EQ(api.aiBase(), QStringLiteral("http://127.0.0.1:3/env"));  // the AI on its origin
  EXPECT_EQ(api.aiFormat, AiWireFormat::json);
  EXPECT_EQ(api.aiApiKey, QStringLiteral("sk-from-file-0000"));
  const AgentNetConfig& net = AgentNetConfig::instance();
  EXPECT_EQ(net.osmGeocoderHost, QStringLiteral("127.0.0.1:2"));
  EXPECT_EQ(net.overpassEndpoint, QStringLiteral("http://127.0.0.1:4/interpreter"));
  EXPECT_EQ(net.webServiceBaseUrl, QString());  // this test's build value

  // Without the environment the file's value takes its place.
  qunsetenv("TERRAKIT_SERVICE_BASE_URL");
  settings().load();
  EXPECT_EQ(MsgApiConfig::instance().baseUrl, QStringLiteral("http://127.0.0.1:1/file"));
}

TEST_F(DeploymentSettingsTest, TheBuildsDefaultsAreThePublicOsmServicesAndALocalWebService) {
  EXPECT_FALSE(DeploymentSettings::compiledDefault(S::osmGeocoderHost).isEmpty());
  EXPECT_FALSE(DeploymentSettings::compiledDefault(S::overpassEndpoint).isEmpty());
  EXPECT_FALSE(DeploymentSettings::compiledDefault(S::agentWebServiceUrl).isEmpty());
  EXPECT_TRUE(DeploymentSettings::compiledDefault(S::aiApiKey).isEmpty());  // never compiled in
  EXPECT_EQ(AgentNetConfig::builtIn().userAgent,
            QStringLiteral("terrakit/1.0 (desktop GIS assistant)"));
  EXPECT_EQ(aiWireFormatFromText(DeploymentSettings::compiledDefault(S::aiFormat)),
            AiWireFormat::mivo);
}

TEST_F(DeploymentSettingsTest, AValueStoredInTheFileReachesAClientMadeBeforeIt) {
  test::LoopbackHttpServer server;
  server.route("/pub/refresh-token", test::mivoAnswer({{"accessToken", "a2"}}));
  // The client is kept across the change of settings. Its first call fails for want of an address
  // and its second succeeds, so the address is looked up when a call is made and not fixed when
  // the client is created.
  const AuthApiClient client = AuthApiClient::fromPrefs();  // made while no address is set
  EXPECT_EQ(test::failureMessage<AuthException>(client.refresh(QStringLiteral("r1"), AuthUser{})),
            QStringLiteral("请先配置服务地址。"));

  ASSERT_TRUE(settings().setFileValue(S::serviceBaseUrl, server.baseUrl()));
  const AuthSession session = test::valueOf(client.refresh(QStringLiteral("r1"), AuthUser{}));
  EXPECT_EQ(session.accessToken, QStringLiteral("a2"));
  // A single request arrived: the refused call did not reach the server.
  EXPECT_EQ(server.targets(), QList<QByteArray>{"/pub/refresh-token"});
}

TEST_F(DeploymentSettingsTest, TheFileIsOwnerOnlyAndAKeyIsNeverLogged) {
  g_messages.clear();
  // Installed before the key is first stored, so messages from storing, reloading and the failed
  // parse are all collected.
  const QtMessageHandler previous = qInstallMessageHandler(capture);
  ASSERT_TRUE(settings().setFileValue(S::aiApiKey, kKey));
  ASSERT_TRUE(settings().setFileValue(S::serviceBaseUrl, QStringLiteral("http://127.0.0.1:5")));
  const QFileInfo file(settings().filePath());
  // Qt's permission flags use one hex digit per class, 0x0070 for the group and 0x0007 for others,
  // so the mask is hexadecimal and not an octal mode.
  EXPECT_EQ(file.permissions() & 0x0077, 0);  // nothing for group or others
  EXPECT_TRUE(file.permissions().testFlag(QFileDevice::ReadOwner));
  EXPECT_EQ(QFileInfo(file.absolutePath()).permissions() & 0x0077, 0);
  // The address was stored after the key, so this also shows that writing one value keeps the
  // others in the file.
  EXPECT_EQ(MsgApiConfig::instance().aiApiKey, kKey);
  // The last four characters stay visible behind four dots. A text as short as five characters
  // shows none, since four of them would give nearly all of it away.
  EXPECT_EQ(DeploymentSettings::masked(kKey), QStringLiteral("••••5678"));
  EXPECT_EQ(DeploymentSettings::masked(QStringLiteral("short")), QStringLiteral("••••"));

  // A file spoilt by hand after the key was stored: the warning names the file, not its text.
  writeFile(QByteArray("{\"aiApiKey\":\"") + kKey.toUtf8() + "\",");
  settings().load();
  qInstallMessageHandler(previous);
  EXPECT_FALSE(settings().warning().isEmpty());
  EXPECT_FALSE(settings().warning().contains(kKey));
  // Without a captured message the loop below would pass without checking anything.
  ASSERT_FALSE(g_messages.isEmpty());
  for (const QString& m : g_messages) EXPECT_FALSE(m.contains(kKey)) << m.toStdString();
}

TEST_F(DeploymentSettingsTest, AnUnreadableFileGivesTheDefaultsAndAWarning) {
  struct Case {
    const char* name;
    // Receives the fixture so that a case can write the file; the folder case puts a directory in
    // the file's place instead.
    std::function<void(DeploymentSettingsTest&)> spoil;
  };
  const QList<Case> cases = {
      {"not JSON", [](DeploymentSettingsTest& t) { t.writeFile("serviceBaseUrl = x"); }},
      {"a list", [](DeploymentSettingsTest& t) { t.writeFile(R"(["http://127.0.0.1:1"])"); }},
      {"deep nesting", [](DeploymentSettingsTest& t) { t.writeFile(QByteArray(100000, '[')); }},
      {"a folder", [](DeploymentSettingsTest&) { QDir().mkpath(settings().filePath()); }},
      {"no read permission",
       [](DeploymentSettingsTest& t) {
         t.writeFile(R"({"serviceBaseUrl":"http://127.0.0.1:1"})");
         QFile::setPermissions(settings().filePath(), QFileDevice::WriteOwner);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The superuser reads any file.
    if (QByteArray(c.name) == "no read permission" && ::geteuid() == 0) continue;
    QFile::remove(settings().filePath());
    // The previous case may have left a folder at this path, which QFile::remove does not delete.
    QDir(settings().filePath()).removeRecursively();
    // Set for each round to show that a broken file costs only the file's values: the geocoder
    // host still comes from the environment while the service address falls back to the build's.
    qputenv("TERRAKIT_OSM_GEOCODER_HOST", "127.0.0.1:9");
    c.spoil(*this);
    settings().load();
    EXPECT_FALSE(settings().warning().isEmpty());
    // The path may be shown with the platform's own separators, so either spelling is accepted.
    EXPECT_TRUE(settings().warning().contains(settings().filePath()) ||
                settings().warning().contains(QDir::toNativeSeparators(settings().filePath())));
    EXPECT_EQ(MsgApiConfig::instance().baseUrl,
              DeploymentSettings::compiledDefault(S::serviceBaseUrl));
    // The other sources still count.
    EXPECT_EQ(AgentNetConfig::instance().osmGeocoderHost, QStringLiteral("127.0.0.1:9"));
    QFile::setPermissions(settings().filePath(), QFileDevice::ReadOwner | QFileDevice::WriteOwner);
  }
  QDir(settings().filePath()).removeRecursively();
}

// A CR/LF in a key or an address would put a header line of the value's own choosing on the
// wire: such a value is refused from every source, by name, and its text is never shown.
TEST_F(DeploymentSettingsTest, ValuesWithControlCharactersAreRefusedFromEverySource) {
  const QString injected = QStringLiteral("sk-abc\r\nX-Injected: yes");
  QString error;
  EXPECT_FALSE(settings().setFileValue(S::aiApiKey, injected, &error));
  EXPECT_EQ(error,
            QStringLiteral("「AI 服务密钥」含有控制字符（如回车、换行），请删除后重新输入。"));
  EXPECT_FALSE(settings().setFileValue(S::osmGeocoderHost, QStringLiteral("a\nb"), &error));
  EXPECT_TRUE(error.contains(QStringLiteral("OSM 地理编码服务")));
  // A refused value is stopped before writing, so not even an empty services file appears.
  EXPECT_FALSE(QFileInfo::exists(settings().filePath()));
  // Line ends around a value are trimmed away, not refused.
  EXPECT_TRUE(settings().setFileValue(S::aiApiKey, kKey + QStringLiteral("\r\n")));
  EXPECT_EQ(MsgApiConfig::instance().aiApiKey, kKey);

  QFile::remove(settings().filePath());
  // In this raw string \r\n are JSON escapes. They turn into control characters only once parsed,
  // so the check has to look at the decoded value and not at the file's bytes.
  writeFile(R"({"aiApiKey":"sk-abc\r\nX-Injected: yes","serviceBaseUrl":"http://127.0.0.1:1"})");
  // Owner-only, so that the warning about a key file open to others does not mix with the ones
  // checked here.
  QFile::setPermissions(settings().filePath(), QFileDevice::ReadOwner | QFileDevice::WriteOwner);
  // Here the escapes belong to C++, so the variable holds a real CR and LF.
  qputenv("TERRAKIT_TERRAIN_RGB_HOST", "tiles.example\r\nX-Injected: yes");
  settings().load();
  qunsetenv("TERRAKIT_TERRAIN_RGB_HOST");
  const QString warning = settings().warning();
  EXPECT_TRUE(warning.contains(QStringLiteral("服务设置文件中的「AI 服务密钥」含有控制字符")))
      << warning.toStdString();
  EXPECT_TRUE(warning.contains(
      QStringLiteral("环境变量 TERRAKIT_TERRAIN_RGB_HOST 的「在线地形服务主机」含有控制字符")))
      << warning.toStdString();
  // The part after the line break is the same in both refused values, so one search covers the
  // file and the environment.
  EXPECT_FALSE(warning.contains(QStringLiteral("Injected")));
  EXPECT_TRUE(MsgApiConfig::instance().aiApiKey.isEmpty());
  EXPECT_NE(settings().source(S::terrainRgbHost), DeploymentSettings::Source::environment);
  // The rest of the file still counts.
  EXPECT_EQ(MsgApiConfig::instance().baseUrl, QStringLiteral("http://127.0.0.1:1"));
}

TEST_F(DeploymentSettingsTest, AKeyFileOthersMayReadIsReportedAndMadeOwnerOnly) {
  const struct {
    const char* name;
    QByteArray content;
    // Decides whether load() is expected to step in: either kind of key counts, plain addresses do
    // not.
    bool holdsKey;
  } cases[] = {
      {"an AI key", "{\"aiApiKey\":\"sk-abcdefgh12345678\"}", true},
      {"a terrain key", "{\"terrainRgbKey\":\"tk-abcdefgh12345678\"}", true},
      {"addresses only", "{\"serviceBaseUrl\":\"http://127.0.0.1:1\"}", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    QFile::remove(settings().filePath());
    writeFile(c.content);
    // The equivalent of mode 0644. The file is written first and opened up afterwards, so the
    // starting mode does not depend on the umask.
    QFile::setPermissions(settings().filePath(), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                     QFileDevice::ReadGroup |
                                                     QFileDevice::ReadOther);
    settings().load();
    // Read again after load(), which itself tightens the mode when it finds a key.
    const QFileDevice::Permissions now = QFileInfo(settings().filePath()).permissions();
    if (c.holdsKey) {
      EXPECT_EQ(now & 0x0077, 0);
      EXPECT_TRUE(settings().warning().contains(QStringLiteral("已改为仅本人可读写（0600）")))
          << settings().warning().toStdString();
      // The middle part is common to both sample keys, so neither may be quoted in the warning.
      EXPECT_FALSE(settings().warning().contains(QStringLiteral("abcdefgh")));
    } else {
      EXPECT_NE(now & 0x0077, 0);  // nothing secret: left as the user made it
      EXPECT_TRUE(settings().warning().isEmpty());
    }
  }
}

}  // namespace
}  // namespace terrakit
