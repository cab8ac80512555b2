/*
 * Gives settings tests a toast-window fixture whose preferences live in a temporary directory and
 * whose file dialogs are answered by a fake, so no real dialog opens.
 */
#pragma once
// The toast window with private preference stores and a folder picker that answers what the test
// says.
#include "core/agent/agent_fs_config.h"
#include "core/app_prefs.h"
#include "core/widgets/app_dialogs.h"
#include "features/map/map_stats.h"
#include "support/toast_window_fixture.h"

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
    // Counts cancelled picks too: an unset nextDirectory is returned as nullopt.
    ++calls;
    return nextDirectory;
  }
};

struct SettingsFixture : ToastWindowFixture {
  FakeFolderPicker picker;
  TempDir prefsDir;
  // Depends on declaration order: prefsDir must stay above prefs, and prefs above fs and mapPrefs,
  // which are built on it.
  AppPrefs prefs{nullptr, prefsDir.path()};
  AgentFsConfig fs{prefs};
  MapPreferences mapPrefs{prefs};

  void SetUp() override {
    PlatformServices::instance().registerFilePicker(&picker);
    ToastWindowFixture::SetUp();
  }
};

}  // namespace terrakit::test
