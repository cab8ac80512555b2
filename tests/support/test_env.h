#pragma once
// Shared test environment: a private application-support folder, fake platform services and
// temporary folders.
#include "core/platform/platform_services.h"

#include <QString>
#include <QTemporaryDir>

#include <memory>

namespace terrakit::test {

// Registers fake path provider / screen metrics for the run (called by the test main).
void installTestEnvironment();
void removeTestEnvironment();

// The run's private application-support folder.
QString appSupportDir();
// Deployment settings for a test: no TERRAKIT_* variable, `servicesFile` as the settings file
// and no public host as a default, so nothing leaves this machine.
void useTestServices(const QString& servicesFile);
// The run's own private settings file again.
void restoreTestServices();

// A fresh temporary folder, removed with the object.
class TempDir {
public:
  TempDir();
  QString path() const { return _dir.path(); }
  QString file(const QString& name) const { return _dir.filePath(name); }
  // Writes `bytes` to `name` inside the folder and returns the full path.
  QString write(const QString& name, const QByteArray& bytes) const;

private:
  QTemporaryDir _dir;
};

class FakePathProvider : public PathProviderService {
public:
  QString supportDir;
  QString tempDir;
  QString applicationSupportDirectory() override { return supportDir; }
  QString temporaryDirectory() override { return tempDir; }
};

class FakeScreenMetrics : public ScreenMetricsService {
public:
  QList<DisplayInfo> list{{QRect(0, 0, 1920, 1080), QRect(0, 25, 1920, 1055), 1.0, true}};
  QPoint cursor{100, 100};
  QList<DisplayInfo> displays() override { return list; }
  QPoint cursorPosition() override { return cursor; }
};

FakePathProvider& fakePathProvider();
FakeScreenMetrics& fakeScreenMetrics();

}  // namespace terrakit::test

namespace terrakit::test {

// Puts back, when it goes, whatever the platform-services registry held when it was made, so a
// test's registrations never outlive its fixture.
class ScopedPlatformServices {
public:
  ScopedPlatformServices();
  ~ScopedPlatformServices();
  ScopedPlatformServices(const ScopedPlatformServices&) = delete;
  ScopedPlatformServices& operator=(const ScopedPlatformServices&) = delete;

private:
  DropTargetService* _dropTarget;
  FilePickerService* _filePicker;
  FileSelectorService* _fileSelector;
  PasteboardService* _pasteboard;
  PathProviderService* _pathProvider;
  ScreenMetricsService* _screenMetrics;
  WindowManagerService* _windowManager;
  SystemProcessService* _systemProcess;
};

}  // namespace terrakit::test
