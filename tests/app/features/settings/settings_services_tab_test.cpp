// The 服务 tab: an address typed there is what the next request uses; a value set by the
// environment is shown and locked; a key is only ever shown masked.
#include "features/settings/settings_services_tab.h"
#include "core/deployment_settings.h"
#include "core/msg_api/msg_api_config.h"
#include "support/test_env.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QLabel>
#include <QLineEdit>

namespace terrakit {
namespace {

using S = DeploymentSetting;

class SettingsServicesTabTest : public ::testing::Test {
protected:
  void SetUp() override { test::useTestServices(dir.file("services.json")); }
  void TearDown() override { test::restoreTestServices(); }
  static DeploymentSettings& settings() { return DeploymentSettings::instance(); }

  test::TempDir dir;
};

TEST_F(SettingsServicesTabTest, AnAddressTypedHereIsUsedByTheNextRequest) {
  SettingsServicesTab tab(settings());
  QLineEdit* base = tab.field(S::serviceBaseUrl);
  ASSERT_TRUE(base);
  EXPECT_TRUE(base->isEnabled());
  base->setText(QStringLiteral(" http://127.0.0.1:8123 "));
  tab.commit(S::serviceBaseUrl);
  EXPECT_EQ(MsgApiConfig::instance().baseUrl, QStringLiteral("http://127.0.0.1:8123"));
  EXPECT_EQ(settings().source(S::serviceBaseUrl), DeploymentSettings::Source::file);
  EXPECT_EQ(base->text(), QStringLiteral("http://127.0.0.1:8123"));

  // Emptied: the build's value again.
  base->clear();
  tab.commit(S::serviceBaseUrl);
  EXPECT_EQ(MsgApiConfig::instance().baseUrl,
            DeploymentSettings::compiledDefault(S::serviceBaseUrl));
}

TEST_F(SettingsServicesTabTest, EnvironmentValuesAreLockedAndKeysShownMasked) {
  qputenv("TERRAKIT_AI_BASE_URL", "http://127.0.0.1:8124/v1");
  qputenv("TERRAKIT_TERRAIN_RGB_KEY", "abcdefghij0123456789");
  settings().load();
  SettingsServicesTab tab(settings());
  EXPECT_FALSE(tab.field(S::aiBaseUrl)->isEnabled());
  EXPECT_TRUE(tab.note(S::aiBaseUrl)->text().contains(QStringLiteral("TERRAKIT_AI_BASE_URL")));

  QLineEdit* terrainKey = tab.field(S::terrainRgbKey);
  EXPECT_EQ(terrainKey->echoMode(), QLineEdit::Password);
  EXPECT_TRUE(terrainKey->text().isEmpty());
  EXPECT_FALSE(tab.note(S::terrainRgbKey)->text().contains(QStringLiteral("0123456789")));
  EXPECT_TRUE(terrainKey->placeholderText().endsWith(QStringLiteral("6789")));
  EXPECT_FALSE(terrainKey->placeholderText().contains(QStringLiteral("abcdef")));

  // A key typed in goes to the file and leaves the field.
  QLineEdit* aiKey = tab.field(S::aiApiKey);
  aiKey->setText(QStringLiteral("sk-typed-key-0000111122223333"));
  tab.commit(S::aiApiKey);
  EXPECT_EQ(MsgApiConfig::instance().aiApiKey, QStringLiteral("sk-typed-key-0000111122223333"));
  EXPECT_TRUE(aiKey->text().isEmpty());
  EXPECT_EQ(aiKey->placeholderText(), QStringLiteral("已设置 ••••3333"));
}

// A pasted key with a line break in it is refused under its own field, and the field's note
// says so until a usable value is stored.
TEST_F(SettingsServicesTabTest, ARefusedValueIsShownUnderItsField) {
  SettingsServicesTab tab(settings());
  QLineEdit* aiKey = tab.field(S::aiApiKey);
  aiKey->setText(QStringLiteral("sk-pasted\nkey-0000111122223333"));
  tab.commit(S::aiApiKey);
  EXPECT_TRUE(tab.note(S::aiApiKey)->text().contains(QStringLiteral("含有控制字符")))
      << tab.note(S::aiApiKey)->text().toStdString();
  EXPECT_TRUE(tab.warning()->isHidden());
  EXPECT_NE(MsgApiConfig::instance().aiApiKey, aiKey->text());

  aiKey->setText(QStringLiteral("sk-typed-key-0000111122223333"));
  tab.commit(S::aiApiKey);
  EXPECT_FALSE(tab.note(S::aiApiKey)->text().contains(QStringLiteral("控制字符")));
}

TEST_F(SettingsServicesTabTest, AnUnreadableFileIsShownAsAWarning) {
  QFile f(settings().filePath());
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write("{ broken");
  f.close();
  settings().load();
  SettingsServicesTab tab(settings());
  EXPECT_FALSE(tab.warning()->isHidden());
  EXPECT_TRUE(tab.warning()->text().contains(QStringLiteral("已改用默认值")));
}

}  // namespace
}  // namespace terrakit
