#pragma once
// A map view with a scripted file picker, and ways to await its futures and find its dialogs.
#include "core/app_prefs.h"
#include "core/platform/platform_services.h"
#include "features/map/map_stats.h"
#include "features/open/large_file_warning.h"
#include "support/gdal_fixtures.h"
#include "support/map_view_fixture.h"
#include "support/open_dialog.h"
#include "support/test_env.h"
#include "support/wait.h"

#include <QApplication>
#include <QDialog>
#include <QFuture>
#include <QTest>

#include <optional>

namespace terrakit::test {

class FakeFilePicker : public FilePickerService {
public:
  QStringList files;
  std::optional<QString> folder;
  int calls = 0;
  QString lastTitle = QStringLiteral("<none>");
  QList<FileDialogFilter> lastFilters;
  bool lastAllowMultiple = false;

  QStringList pickFiles(const QString& title, const QList<FileDialogFilter>& filters,
                        bool allowMultiple) override {
    ++calls;
    lastTitle = title;
    lastFilters = filters;
    lastAllowMultiple = allowMultiple;
    return files;
  }
  std::optional<QString> saveFile(const QString&, const QString&,
                                  const QList<FileDialogFilter>&) override {
    return std::nullopt;
  }
  std::optional<QString> pickDirectory(const QString& title) override {
    ++calls;
    lastTitle = title;
    return folder;
  }
};

// Waits (processing events, never sleeping) until the future finishes.
template <typename T>
bool finishes(const QFuture<T>& f, int timeoutMs = test::kHangGuardMs) {
  return QTest::qWaitFor([&] { return f.isFinished(); }, timeoutMs);
}

template <typename T>
T await(const QFuture<T>& f) {
  EXPECT_TRUE(finishes(f));
  return f.result();
}

// The visible top-level dialog of type D, or null.
template <typename D>
D* visibleDialog() {
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (auto* d = qobject_cast<D*>(w); d && d->isVisible()) return d;
  }
  return nullptr;
}

template <typename D>
D* waitForDialog() {
  return test::waitForOpenDialog<D>();
}

class OpenFixture : public MapViewFixture {
protected:
  void SetUp() override {
    MapViewFixture::SetUp();
    PlatformServices::instance().registerFilePicker(&picker);
    MapPreferences::instance().setLargeFileOpenPolicy(LargeFileOpenPolicy::kDefault);
  }
  void TearDown() override {
    // Dialogs left open by a failing test must not leak into the next one.
    for (QWidget* w : QApplication::topLevelWidgets()) {
      if (auto* d = qobject_cast<QDialog*>(w); d && d->isVisible()) d->reject();
    }
    PlatformServices::instance().registerFilePicker(nullptr);
    MapPreferences::instance().setLargeFileOpenPolicy(LargeFileOpenPolicy::kDefault);
    MapViewFixture::TearDown();
    // The store's debounced write was timed on this test's clock, which goes with the test.
    AppPrefs::instance().flush();
  }

  // A GeoPackage (or other data set) of squares, asserted to be written.
  QString squares(const QString& name, const QStringList& layers, const char* driver = "GPKG",
                  int features = 1) {
    const QString path = dir.file(name);
    const QString error = writeSquares(path, driver, layers, features);
    EXPECT_TRUE(error.isEmpty()) << error.toStdString();
    return path;
  }
  QString geojson(const QString& name) {
    return squares(name, {QStringLiteral("squares")}, "GeoJSON");
  }

  QStringList layerNamesTopFirst() {
    QStringList out;
    for (const auto& ref : state().layers()) out << ref->name();
    return out;
  }

  TempDir dir;
  FakeFilePicker picker;
};

}  // namespace terrakit::test
