/*
 * Builds the nested root of the window and connects it to the stored preferences and the workbench
 * theme. The consent gate receives callbacks for saving the answer, for leaving and for building
 * the home shell, so the shell comes into being when the gate asks for it. Theme changes go to the
 * UI scope alone, which passes them down the tree.
 */
#include "main/terrakit_app.h"

#include "core/app_prefs.h"
#include "core/platform/platform_services.h"
#include "core/theme/app_ui_scope.h"
#include "core/widgets/app_toast.h"
#include "features/legal/privacy_consent_gate.h"

#include <QFuture>
#include <QVBoxLayout>

namespace terrakit {

QFuture<void> exitForPrivacyConsent() {
  // Without a window manager nothing is closed. The future is finished either way, so it does not
  // tell when the window has gone.
  if (auto* wm = PlatformServices::instance().windowManager()) wm->close();
  return QtFuture::makeReadyFuture();
}

TerrakitApp::TerrakitApp(TerrakitAppArgs args, QWidget* parent)
    : QWidget(parent), _args(std::move(args)) {
  setObjectName(QStringLiteral("terrakitApp"));
  auto* col = new QVBoxLayout(this);
  col->setContentsMargins(0, 0, 0, 0);
  // Outside in: toast scope, UI scope, consent gate, home shell.
  _toastScope = new AppToastScope(this);
  col->addWidget(_toastScope);
  _uiScope = new AppUiScope(appWorkbenchTheme().value());
  _toastScope->setChild(_uiScope);
  _gate = new PrivacyConsentGate(
      _args.privacyConsentAccepted,
      [](bool accepted) {
        return AppPrefs::instance().setAndFlush(PrefKeys::privacyConsentAccepted, accepted);
      },
      [] { return exitForPrivacyConsent(); },
      [this](PrivacyConsentGate::WithdrawOp withdraw) -> QWidget* {
        // Reads _args when the gate calls, which may be after construction; that is why the
        // arguments are kept as a member.
        HomeShellArgs shell;
        shell.initialPaths = _args.initialPaths;
        shell.windowsUpdateService = _args.windowsUpdateService;
        shell.androidUpdateService = _args.androidUpdateService;
        shell.linuxUpdateService = _args.linuxUpdateService;
        shell.supportClient = _args.supportClient;
        shell.onWithdrawPrivacyConsent = std::move(withdraw);
        return new HomeShell(std::move(shell));
      },
      _uiScope);
  _uiScope->setChild(_gate);
  connect(&appWorkbenchTheme(), &AppWorkbenchThemeNotifier::changed, this, [this] { rebuild(); });
  rebuild();
}

// Null when the gate has no home page, as qobject_cast passes null through.
HomeShell* TerrakitApp::homeShell() const { return qobject_cast<HomeShell*>(_gate->homePage()); }

void TerrakitApp::rebuild() {
  // The tree is re-styled in place (palette and style sheet), so every widget and the home
  // shell's state survive a theme change.
  _uiScope->setThemeId(appWorkbenchTheme().value());
}

}  // namespace terrakit
