#include "support/test_env.h"

#include "support/memory_auth_keyring.h"

#include "core/deployment_settings.h"
#include "features/map/parts/map_render_part.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace terrakit::test {

namespace {
std::unique_ptr<QTemporaryDir> g_root;
}

FakePathProvider& fakePathProvider() {
  static FakePathProvider p;
  return p;
}

FakeScreenMetrics& fakeScreenMetrics() {
  static FakeScreenMetrics m;
  return m;
}

void installTestEnvironment() {
  g_root =
      std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/terrakit-test-XXXXXX"));
  QDir(g_root->path()).mkpath(QStringLiteral("support"));
  QDir(g_root->path()).mkpath(QStringLiteral("tmp"));
  // Private like the real per-run folder: the assistant is granted no other.
  QFile::setPermissions(g_root->filePath(QStringLiteral("tmp")),
                        QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
  fakePathProvider().supportDir = g_root->filePath(QStringLiteral("support"));
  fakePathProvider().tempDir = g_root->filePath(QStringLiteral("tmp"));
  auto& s = PlatformServices::instance();
  s.registerPathProvider(&fakePathProvider());
  s.registerScreenMetrics(&fakeScreenMetrics());
  // The account session never reaches the user's keyring from a test.
  AuthSessionProtector::setPlatform(std::make_shared<KeyringAuthSessionProtector>(
      std::shared_ptr<AuthKeyring>(&testKeyring(), [](AuthKeyring*) {})));
  restoreTestServices();
  // Map views paint on the CPU unless a test gives its view a render engine.
  MapRenderPart::defaultEngineFactory() = {};
}

void useTestServices(const QString& servicesFile) {
  // The services are the test's own: nothing from the user's environment or configuration
  // folder, and no public host as a default (a test that needs a service starts one).
  for (const DeploymentSettingInfo& info : DeploymentSettings::catalogue()) qunsetenv(info.envName);
  DeploymentSettings::instance().useForTesting(servicesFile,
                                               {{DeploymentSetting::agentWebServiceUrl, QString()},
                                                {DeploymentSetting::osmGeocoderHost, QString()},
                                                {DeploymentSetting::overpassEndpoint, QString()}});
}

void restoreTestServices() {
  useTestServices(g_root->filePath(QStringLiteral("config/services.json")));
}

void removeTestEnvironment() { g_root.reset(); }

QString appSupportDir() { return fakePathProvider().supportDir; }

TempDir::TempDir() : _dir(QDir::tempPath() + QStringLiteral("/terrakit-t-XXXXXX")) {}

QString TempDir::write(const QString& name, const QByteArray& bytes) const {
  const QString p = _dir.filePath(name);
  QDir().mkpath(QFileInfo(p).absolutePath());
  QFile f(p);
  if (f.open(QIODevice::WriteOnly)) f.write(bytes);
  return p;
}

}  // namespace terrakit::test

namespace terrakit::test {

ScopedPlatformServices::ScopedPlatformServices() {
  const auto& s = PlatformServices::instance();
  _dropTarget = s.dropTarget();
  _filePicker = s.filePicker();
  _fileSelector = s.fileSelector();
  _pasteboard = s.pasteboard();
  _pathProvider = s.pathProvider();
  _screenMetrics = s.screenMetrics();
  _windowManager = s.windowManager();
  _systemProcess = s.systemProcess();
}

ScopedPlatformServices::~ScopedPlatformServices() {
  auto& s = PlatformServices::instance();
  s.registerDropTarget(_dropTarget);
  s.registerFilePicker(_filePicker);
  s.registerFileSelector(_fileSelector);
  s.registerPasteboard(_pasteboard);
  s.registerPathProvider(_pathProvider);
  s.registerScreenMetrics(_screenMetrics);
  s.registerWindowManager(_windowManager);
  s.registerSystemProcess(_systemProcess);
}

}  // namespace terrakit::test
