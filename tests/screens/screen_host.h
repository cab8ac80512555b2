#pragma once
// The window the screen tests show their screens in: 1600×1000, the whole display, under the
// workbench's UI scope so that the application's theme, fonts and style sheet apply as in the
// workbench itself.
#include "screens/screen_fit.h"

#include "core/theme/app_ui_scope.h"

#include <QWidget>

#include <gtest/gtest.h>

#include <memory>

namespace terrakit::test {

inline constexpr QSize kScreenSize(1600, 1000);

// The windows a screen is checked in: the smallest the workbench supports and the whole
// display, each with text at its usual size and at the largest the workbench draws it (125 %,
// a 120-dpi display or the largest text setting).
struct ScreenCase {
  QSize size;
  double textScale;
};
inline constexpr ScreenCase kScreenCases[] = {
    {QSize(1024, 700), 1.0}, {QSize(1024, 700), 1.25}, {kScreenSize, 1.0}, {kScreenSize, 1.25}};

class ScreenTest : public ::testing::Test {
protected:
  void SetUp() override {
    window = std::make_unique<AppUiScope>();
    window->setAppliesToApplication(true);
    stage = new QWidget;
    stage->setObjectName(QStringLiteral("screenStage"));
    window->setChild(stage);
  }
  void TearDown() override {
    window.reset();
    settleLayouts();
  }

  // Shows the window on the display, its layouts settled.
  void show() { ASSERT_TRUE(showOnScreen(window.get(), kScreenSize)); }

  // Every fault `screenFaults` finds under `root`, each a failure of its own.
  static void expectFits(const QWidget* root, const ScreenFitOptions& options = {}) {
    for (const QString& fault : screenFaults(root, options)) ADD_FAILURE() << fault.toStdString();
  }

  std::unique_ptr<AppUiScope> window;
  QWidget* stage = nullptr;
};

}  // namespace terrakit::test
