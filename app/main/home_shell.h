#pragma once
// The workbench's content once consent is given: title bar, map view, status bar and the
// assistant panel. This is the frame the shell grows into; it owns what the root hands it.
#include <QFuture>
#include <QStringList>
#include <QWidget>

#include <functional>

namespace terrakit {

class WindowsUpdateService;
class AndroidUpdateService;
class LinuxUpdateService;
class MsgApiSupportClient;

struct HomeShellArgs {
  QStringList initialPaths;
  WindowsUpdateService* windowsUpdateService = nullptr;
  AndroidUpdateService* androidUpdateService = nullptr;
  LinuxUpdateService* linuxUpdateService = nullptr;
  MsgApiSupportClient* supportClient = nullptr;
  std::function<QFuture<void>()> onWithdrawPrivacyConsent;
};

class HomeShell : public QWidget {
  Q_OBJECT
public:
  explicit HomeShell(HomeShellArgs args, QWidget* parent = nullptr);
  const HomeShellArgs& args() const { return _args; }

private:
  HomeShellArgs _args;
};

}  // namespace terrakit
