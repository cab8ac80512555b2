// terrakit: creates the application and its main window, registers the platform services
// and hands over to the App library's entry point.
#include "main/app_main.h"
#include "platform/main_window.h"
#include "platform/qt_platform_services.h"

#include <QApplication>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  const bool hasDisplay = qEnvironmentVariableIsSet("DISPLAY") ||
                          qEnvironmentVariableIsSet("WAYLAND_DISPLAY") ||
                          qEnvironmentVariableIsSet("QT_QPA_PLATFORM");
  if (!hasDisplay) {
    std::fprintf(stderr,
                 "terrakit: 没有可用的显示器 (DISPLAY 未设置)；无显示环境下请用 "
                 "xvfb-run -a scripts/run.sh [数据文件...] 运行。\n");
    return 2;
  }
  QApplication app(argc, argv);
  QApplication::setOrganizationName(QStringLiteral("Terrakit"));
  QApplication::setApplicationName(QStringLiteral("Terrakit"));
  QApplication::setApplicationDisplayName(QStringLiteral("Terrakit"));
  QApplication::setQuitOnLastWindowClosed(true);

  auto* window = new terrakit::MainWindow();
  const QRect frame = window->geometry();
  window->setGeometry(frame);  // keep the frame the window was created with
  window->setWindowTitle(QStringLiteral("Terrakit"));
  terrakit::registerQtPlatformServices(window);

  terrakit::appMain(app.arguments().mid(1));
  const int rc = app.exec();
  delete window;
  return rc;
}
