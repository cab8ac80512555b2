#include "main/terrakit_app.h"

#include "core/app_prefs.h"
#include "core/platform/platform_services.h"
#include "features/account/privacy_consent_gate.h"

#include <QVBoxLayout>
#include <QFuture>

namespace terrakit {

QFuture<void> exitForPrivacyConsent() {
  if (auto* wm = PlatformServices::instance().windowManager()) wm->close();
  return QtFuture::makeReadyFuture();
}

TerrakitApp::TerrakitApp(TerrakitAppArgs args, QWidget* parent)
    : QWidget(parent), _args(std::move(args)) {
  setObjectName(QStringLiteral("terrakitApp"));
  auto* col = new QVBoxLayout(this);
  col->setContentsMargins(0, 0, 0, 0);
  _gate = new PrivacyConsentGate(
      _args.privacyConsentAccepted,
      [](bool accepted) {
        return AppPrefs::instance().setAndFlush(PrefKeys::privacyConsentAccepted, accepted);
      },
      [] { return exitForPrivacyConsent(); },
      [this](PrivacyConsentGate::WithdrawOp withdraw) -> QWidget* {
        HomeShellArgs shell;
        shell.initialPaths = _args.initialPaths;
        shell.windowsUpdateService = _args.windowsUpdateService;
        shell.androidUpdateService = _args.androidUpdateService;
        shell.linuxUpdateService = _args.linuxUpdateService;
        shell.supportClient = _args.supportClient;
        shell.onWithdrawPrivacyConsent = std::move(withdraw);
        return new HomeShell(std::move(shell));
      },
      this);
  col->addWidget(_gate);
  rebuild();
}

HomeShell* TerrakitApp::homeShell() const { return qobject_cast<HomeShell*>(_gate->homePage()); }

void TerrakitApp::rebuild() {
  // Themes restyle the tree here once the workbench themes exist.
  update();
}

}  // namespace terrakit
