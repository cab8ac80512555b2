#include "support/test_env.h"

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
  g_root = std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/terrakit-test-XXXXXX"));
  QDir(g_root->path()).mkpath(QStringLiteral("support"));
  QDir(g_root->path()).mkpath(QStringLiteral("tmp"));
  fakePathProvider().supportDir = g_root->filePath(QStringLiteral("support"));
  fakePathProvider().tempDir = g_root->filePath(QStringLiteral("tmp"));
  auto& s = PlatformServices::instance();
  s.registerPathProvider(&fakePathProvider());
  s.registerScreenMetrics(&fakeScreenMetrics());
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
