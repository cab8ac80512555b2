#pragma once
// Root of the application's widgets: the privacy-consent gate with the home shell inside.
// Theme changes re-style this tree in place, so the shell's state survives them.
#include "main/home_shell.h"

#include <QWidget>

namespace terrakit {

class AppToastScope;
class AppUiScope;
class PrivacyConsentGate;

struct TerrakitAppArgs {
  QStringList initialPaths;
  WindowsUpdateService* windowsUpdateService = nullptr;
  AndroidUpdateService* androidUpdateService = nullptr;
  LinuxUpdateService* linuxUpdateService = nullptr;
  MsgApiSupportClient* supportClient = nullptr;
  bool privacyConsentAccepted = false;
};

class TerrakitApp : public QWidget {
  Q_OBJECT
public:
  explicit TerrakitApp(TerrakitAppArgs args, QWidget* parent = nullptr);

  PrivacyConsentGate* gate() const { return _gate; }
  HomeShell* homeShell() const;
  AppToastScope* toastScope() const { return _toastScope; }
  AppUiScope* uiScope() const { return _uiScope; }

  // Applies the current workbench theme to the whole tree.
  void rebuild();

private:
  TerrakitAppArgs _args;
  AppToastScope* _toastScope = nullptr;
  AppUiScope* _uiScope = nullptr;
  PrivacyConsentGate* _gate = nullptr;
};

// The window manager is asked to close the main window (consent declined or withdrawn).
QFuture<void> exitForPrivacyConsent();

}  // namespace terrakit
