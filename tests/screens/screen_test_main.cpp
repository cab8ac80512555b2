// GoogleTest main of the screen tests: the screens drawn on a real X display (the xcb
// platform), where layout faults show that the offscreen platform hides. The program starts
// its own X server (xvfb-run, 1600×1000, 24-bit) and runs itself again on it; where none can
// start it fails and says why.
#include "core/theme/app_theme.h"
#include "support/test_env.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QStandardPaths>

#include <unistd.h>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

constexpr const char* kOnDisplay = "TERRAKIT_SCREEN_TESTS_ON_XVFB";

void explainFatal(QtMsgType type, const QMessageLogContext&, const QString& message) {
  std::fprintf(stderr, "%s\n", qPrintable(message));
  if (type == QtFatalMsg) {
    std::fprintf(stderr,
                 "screen tests: no X display could be used (DISPLAY=%s). They need Xvfb and "
                 "xauth (bash scripts/install-deps.sh) and the Qt xcb platform plugin.\n",
                 qgetenv("DISPLAY").constData());
    std::fflush(stderr);
    std::_Exit(1);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty(kOnDisplay)) {
    const std::string xvfbRun =
        QStandardPaths::findExecutable(QStringLiteral("xvfb-run")).toLocal8Bit().toStdString();
    if (xvfbRun.empty()) {
      std::fprintf(stderr,
                   "screen tests: xvfb-run was not found; they run on their own X server "
                   "(install xvfb and xauth: bash scripts/install-deps.sh).\n");
      return 1;
    }
    qputenv(kOnDisplay, "1");
    std::vector<std::string> args = {xvfbRun, "-a", "-s", "-screen 0 1600x1000x24 -nolisten tcp"};
    for (int i = 0; i < argc; ++i) args.emplace_back(argv[i]);
    std::vector<char*> raw;
    for (std::string& a : args) raw.push_back(a.data());
    raw.push_back(nullptr);
    ::execv(xvfbRun.c_str(), raw.data());
    std::perror("screen tests: xvfb-run could not be started");
    return 1;
  }
  if (qEnvironmentVariableIsEmpty("DISPLAY")) {
    std::fprintf(stderr, "screen tests: xvfb-run gave no DISPLAY; no X server started.\n");
    return 1;
  }
  qputenv("QT_QPA_PLATFORM", "xcb");
  qInstallMessageHandler(explainFatal);
  ::testing::InitGoogleTest(&argc, argv);
  QApplication app(argc, argv);
  qInstallMessageHandler(nullptr);
  if (QGuiApplication::platformName() != QLatin1String("xcb")) {
    std::fprintf(stderr, "screen tests: running on %s, not on the X display.\n",
                 qPrintable(QGuiApplication::platformName()));
    return 1;
  }
  terrakit::test::installTestEnvironment();
  // The workbench's theme, fonts and style sheet, as the application installs them.
  terrakit::applyAppToolkitTheme(
      terrakit::AppTheme::forWorkbench(terrakit::AppWorkbenchThemeId::a));
  const int rc = RUN_ALL_TESTS();
  terrakit::test::removeTestEnvironment();
  return rc;
}
