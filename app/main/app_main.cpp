#include "main/app_main.h"

#include "core/app_prefs.h"
#include "core/app_version.h"
#include "core/deployment_settings.h"
#include "core/msg_api/msg_api_support_client.h"
#include "core/platform/platform_services.h"
#include "core/qt_translations.h"
#include "core/startup_files.h"
#include "core/theme/app_fonts.h"
#include "core/theme/app_ui_metrics.h"
#include "core/update/app_update_services.h"
#include "features/agent_tools/agent_tools.h"
#include "features/attributes/agent_domain_sources.h"
#include "features/map_ops/headless_file_worker.h"
#include "features/settings/settings_dialog.h"
#include "main/home_shell.h"
#include "main/process_exit.h"
#include "main/terrakit_app.h"
#include "main/window_chrome.h"

#include <QColor>
#include <QCoreApplication>
#include <QFuture>
#include <QPointer>
#include <QTimer>

#include <memory>

namespace terrakit {

namespace {

// Services that live for the whole process.
struct ProcessServices {
  std::unique_ptr<WindowsUpdateService> windows;
  std::unique_ptr<AndroidUpdateService> android;
  std::unique_ptr<LinuxUpdateService> linux;
  std::unique_ptr<MsgApiSupportClient> support;
};

ProcessServices& processServices() {
  static ProcessServices s;
  return s;
}

QPointer<TerrakitApp> g_root;

QRect targetDisplayArea() {
  auto* metrics = PlatformServices::instance().screenMetrics();
  if (!metrics) return {};
  const auto displays = metrics->displays();
  if (displays.isEmpty()) return {};
  const QPoint cursor = metrics->cursorPosition();
  for (const auto& d : displays)
    if (d.frame.contains(cursor)) return d.visibleArea;
  for (const auto& d : displays)
    if (d.primary) return d.visibleArea;
  return displays.first().visibleArea;
}

}  // namespace

TerrakitApp* appRoot() { return g_root.data(); }

void applyWindowOptions() {
  auto* wm = PlatformServices::instance().windowManager();
  if (!wm) return;
  wm->setTitleBarHidden(true);
  if (wm->isFullScreen()) wm->setFullScreen(false);
  if (wm->isMaximized()) wm->unmaximize();
  if (wm->isMinimized()) wm->restore();
  const QSize size(WindowOptions::kWidth, WindowOptions::kHeight);
  wm->setSize(size);
  const QRect area = targetDisplayArea();
  if (area.isValid()) {
    wm->setPosition(QPoint(area.x() + (area.width() - size.width()) / 2,
                           area.y() + (area.height() - size.height()) / 2));
  }
  wm->setMinimumSize(QSize(WindowOptions::kMinWidth, WindowOptions::kMinHeight));
  wm->setBackgroundColor(QColor(255, 255, 255, 255));
  wm->setTitle(QStringLiteral("Terrakit"));
  if (wm->isMinimized()) wm->restore();
  wm->show();
  wm->focus();
  // Without a system title bar the window still resizes from its edges.
  WindowChrome::enableEdgeResize(wm->window());
}

QFuture<void> appMain(const QStringList& arguments) {
  auto& services = PlatformServices::instance();
  // 1–2. UI binding and window manager.
  if (auto* wm = services.windowManager()) wm->ensureInitialized();
  // 3. The projection data ships beside the executable; the engine binding finds it there.
  // Where the services are: environment, services file, then the build's values.
  DeploymentSettings::instance().ensureLoaded();
  // 4. Preferences.
  auto& prefs = AppPrefs::instance();
  prefs.load().waitForFinished();
  // Nothing set in the last half second may be lost when the process ends normally. Qt
  // cannot make a connection to a lambda unique, so the flag keeps it to one per process.
  static bool flushOnQuitConnected = false;
  if (!flushOnQuitConnected) {
    flushOnQuitConnected = true;
    QObject::connect(qApp, &QCoreApplication::aboutToQuit, qApp, [] {
      AppPrefs::instance().flush();
      // Work still running would hold the process after the window has gone.
      stopRunningWorkForExit();
    });
  }
  // The interface font set-up installed, before the first text is laid out; once per process.
  static const bool fontsRegistered = (registerAppFonts(), true);
  Q_UNUSED(fontsRegistered);
  // Qt's own dialogs and buttons speak the interface's language.
  installQtChineseTranslations();
  // The assistant's built-in tools, known to every registry built from here on.
  provideAgentTools();
  // The assistant's sessions register files as SQL tables with the map operations' worker.
  installHeadlessFileWorker();
  // The check after an attribute edit reads the code dictionaries.
  installAgentDomainSources();
  // 5. Consent: only a stored true counts.
  const bool consent = prefs.getBool(PrefKeys::privacyConsentAccepted).value_or(false);
  // 6. Display preferences (text scale, density, layer-panel scale).
  loadAppUiPreferences();
  // 7–8. Update services, started in order; a failure ends the step silently.
  auto& ps = processServices();
  ps.windows = std::make_unique<WindowsUpdateService>(AppUpdateStore(prefs));
  ps.android = std::make_unique<AndroidUpdateService>(AppUpdateStore(prefs));
  ps.linux = std::make_unique<LinuxUpdateService>(AppUpdateStore(prefs));
  try {
    ps.windows->startUp().waitForFinished();
    ps.android->startUp().waitForFinished();
    ps.linux->startUp().waitForFinished();
  } catch (...) {
  }
  // 9. Window options, not awaited.
  QTimer::singleShot(0, [] { applyWindowOptions(); });
  // 10. Start-up data sets.
  const QStringList paths = collectStartupOpenPaths(arguments);
  // 11. Support client.
  ps.support = std::make_unique<MsgApiSupportClient>(
      MsgApiConfig::instance(), [] { return loadAppVersion(); },
      [] { return loadDeviceUuidFromPrefs(); }, AppClock::system());
  // The title bar's settings button opens the settings dialog with the shell's values.
  HomeShell::setSettingsOpener([](HomeShell* shell) {
    QPointer<HomeShell> self(shell);
    showMapSettingsDialog(
        shell,
        {.updateService = shell->args().windowsUpdateService,
         .gpuOn = &shell->bus().gpuOn,
         .onRequestExit =
             [self] { return self ? self->exitFromSettings() : QtFuture::makeReadyFuture(); },
         .onWithdrawPrivacyConsent = shell->args().onWithdrawPrivacyConsent});
  });
  // 12. The root.
  TerrakitAppArgs args;
  args.initialPaths = paths;
  args.windowsUpdateService = ps.windows.get();
  args.androidUpdateService = ps.android.get();
  args.linuxUpdateService = ps.linux.get();
  args.supportClient = ps.support.get();
  args.privacyConsentAccepted = consent;
  auto* root = new TerrakitApp(std::move(args));
  g_root = root;
  if (auto* wm = services.windowManager()) wm->setContentWidget(root);
  return QtFuture::makeReadyFuture();
}

}  // namespace terrakit
