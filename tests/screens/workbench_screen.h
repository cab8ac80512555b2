#pragma once

#include "core/app_prefs.h"
#include "main/home_shell.h"
#include "screens/screen_host.h"
#include "support/test_env.h"

#include <QApplication>
#include <QDialog>
#include <QVBoxLayout>

namespace terrakit::test {

// The whole workbench on the screen's stage, with preferences of its own. Dialogs still open
// at the end are closed before the workbench goes, as a user closing the window would.
class WorkbenchScreenTest : public ScreenTest {
protected:
  void SetUp() override {
    ScreenTest::SetUp();
    AppPrefs::instance().resetForTesting(prefs.path());
    AppPrefs::instance().load();
    auto* layout = new QVBoxLayout(stage);
    layout->setContentsMargins(0, 0, 0, 0);
  }
  void TearDown() override {
    for (QWidget* w : QApplication::topLevelWidgets()) {
      if (auto* d = qobject_cast<QDialog*>(w); d && d->isVisible()) d->reject();
    }
    settleLayouts();
    delete shell;
    ScreenTest::TearDown();
    AppPrefs::instance().resetForTesting();
  }

  // A fresh workbench in place of the last, shown at `size`.
  bool showNewShell(QSize size) {
    delete shell;
    shell = new HomeShell(HomeShellArgs{});
    stage->layout()->addWidget(shell);
    return showOnScreen(window.get(), size);
  }

  TempDir prefs;
  HomeShell* shell = nullptr;
};

}  // namespace terrakit::test
