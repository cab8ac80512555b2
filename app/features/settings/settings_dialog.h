#pragma once
// The settings dialog: six tabs (权限, 地图, 渲染, 主题, 关于, 服务) in which every control
// writes its value at once; there is no apply step and closing saves nothing.
#include "core/value_notifier.h"
#include "core/widgets/app_dialogs.h"

#include <QFuture>
#include <QSize>

#include <functional>

class QStackedWidget;
class QTabBar;

namespace terrakit {

class AgentFsConfig;
class MapPreferences;
class WindowsUpdateService;
class SettingsPermissionsTab;
class SettingsMapTab;
class SettingsRenderTab;
class SettingsThemeTab;
class SettingsAboutTab;
class SettingsServicesTab;
class DeploymentSettings;

struct SettingsDialogArgs {
  WindowsUpdateService* updateService = nullptr;  // the about tab's update controls
  ValueNotifier<bool>* gpuOn = nullptr;           // the shell's GPU switch
  // Sends the exit record and ends the process (after an update installer has started).
  std::function<QFuture<void>()> onRequestExit = {};
  // Withdraws the privacy consent and leaves the application; may be absent.
  std::function<QFuture<void>()> onWithdrawPrivacyConsent = {};
  // The workbench's own instances when null (tests give private ones).
  AgentFsConfig* fsConfig = nullptr;
  MapPreferences* mapPreferences = nullptr;
  DeploymentSettings* deploymentSettings = nullptr;
};

class SettingsDialog : public AppDialog {
  Q_OBJECT
public:
  static constexpr int kTabCount = 6;
  static constexpr int kServicesTab = 5;

  explicit SettingsDialog(SettingsDialogArgs args, QWidget* parent = nullptr);

  // The tab content's size for a window: width − 96 within 280..520, height − 220 within
  // 260..520.
  static QSize contentSizeFor(QSize window);

  const SettingsDialogArgs& args() const { return _args; }
  AgentFsConfig& fsConfig() const;
  MapPreferences& mapPreferences() const;

  QTabBar* tabBar() const { return _tabs; }
  QStackedWidget* pages() const { return _pages; }
  QPushButton* doneButton() const { return _done; }
  QSize contentSize() const;

  SettingsPermissionsTab* permissionsTab() const { return _permissions; }
  SettingsMapTab* mapTab() const { return _map; }
  SettingsRenderTab* renderTab() const { return _render; }
  SettingsThemeTab* themeTab() const { return _theme; }
  SettingsAboutTab* aboutTab() const { return _about; }
  SettingsServicesTab* servicesTab() const { return _services; }
  void showServicesTab();

protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

private:
  void resizeToWindow();

  SettingsDialogArgs _args;
  QTabBar* _tabs = nullptr;
  QStackedWidget* _pages = nullptr;
  QPushButton* _done = nullptr;
  SettingsPermissionsTab* _permissions = nullptr;
  SettingsMapTab* _map = nullptr;
  SettingsRenderTab* _render = nullptr;
  SettingsThemeTab* _theme = nullptr;
  SettingsAboutTab* _about = nullptr;
  SettingsServicesTab* _services = nullptr;
};

// Opens the dialog over `context`'s window (a click outside it or "完成" closes it) and
// returns at once.
SettingsDialog* showMapSettingsDialog(QWidget* context, SettingsDialogArgs args);

}  // namespace terrakit
