#pragma once
// A themed window with a toast scope around a context widget, private preference stores and a
// folder picker that answers what the test says.
#include "core/agent/agent_fs_config.h"
#include "core/app_prefs.h"
#include "core/platform/platform_services.h"
#include "core/theme/app_ui_scope.h"
#include "core/widgets/app_dialogs.h"
#include "core/widgets/app_toast.h"
#include "features/map/map_stats.h"
#include "support/test_env.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QPointer>

namespace terrakit::test {

class FakeFolderPicker : public FilePickerService {
public:
  std::optional<QString> nextDirectory;
  int calls = 0;
  QStringList pickFiles(const QString&, const QList<FileDialogFilter>&, bool) override {
    return {};
  }
  std::optional<QString> saveFile(const QString&, const QString&,
                                  const QList<FileDialogFilter>&) override {
    return std::nullopt;
  }
  std::optional<QString> pickDirectory(const QString&) override {
    ++calls;
    return nextDirectory;
  }
};

struct SettingsFixture : ::testing::Test {
  ScopedPlatformServices services;
  FakeFolderPicker picker;
  TempDir prefsDir;
  AppPrefs prefs{nullptr, prefsDir.path()};
  AgentFsConfig fs{prefs};
  MapPreferences mapPrefs{prefs};
  AppToastScope toasts;
  AppUiScope* scope = nullptr;
  QWidget* context = nullptr;

  void SetUp() override {
    PlatformServices::instance().registerFilePicker(&picker);
    scope = new AppUiScope(AppWorkbenchThemeId::a);
    context = new QWidget;
    scope->setChild(context);
    toasts.setChild(scope);
    showAt(QSize(1280, 720));
  }
  void TearDown() override {
    // Deleting a dialog also deletes the dialogs opened over it.
    QList<QPointer<QWidget>> dialogs;
    for (QWidget* w : QApplication::topLevelWidgets())
      if (qobject_cast<QDialog*>(w)) dialogs << w;
    for (const auto& w : dialogs) delete w.data();
    settle();
  }
  void showAt(QSize size) {
    toasts.resize(size);
    toasts.show();
    settle();
  }
  static void settle() {
    QApplication::processEvents();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QApplication::processEvents();
  }
  QString lastToast() const {
    if (auto* card = toasts.floatingToast()) return card->text();
    if (auto* bar = toasts.snackBar()) return bar->text();
    return {};
  }
  AppToastKind lastToastKind() const {
    if (auto* card = toasts.floatingToast()) return card->kind();
    if (auto* bar = toasts.snackBar()) return bar->kind();
    return AppToastKind::info;
  }
};

}  // namespace terrakit::test
