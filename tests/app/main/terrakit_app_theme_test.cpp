/*
 * Checks that a theme change recolours the widgets of a running app in place instead of building
 * them again. A text field is planted in the home shell, the shared theme notifier is switched to
 * another theme and back, and shell, text and colours are compared along the way.
 */
#include "core/theme/app_ui_scope.h"
#include "core/widgets/app_toast.h"
#include "features/legal/privacy_consent_gate.h"
#include "main/terrakit_app.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QPointer>

using namespace terrakit;

TEST(TerrakitAppTheme, ThemeChangeRestylesInPlaceAndKeepsTheShell) {
  TerrakitAppArgs args;
  args.privacyConsentAccepted = true;
  TerrakitApp root(args);
  root.resize(1280, 720);
  root.show();
  // A QPointer turns null when its object is deleted, so the comparisons with shell.data() below
  // fail if the shell was replaced, even by one at the same address.
  QPointer<HomeShell> shell = root.homeShell();
  ASSERT_TRUE(shell);
  // Outside in: toast scope, UI scope, consent gate, home shell.
  EXPECT_TRUE(root.toastScope()->isAncestorOf(root.uiScope()));
  EXPECT_TRUE(root.uiScope()->isAncestorOf(root.gate()));
  EXPECT_EQ(AppToastScope::of(shell), root.toastScope());
  // Some state of the shell that a rebuild must not lose.
  auto* field = new QLineEdit(shell);
  field->setText(QString("保留的输入"));

  const auto& d = AppWorkbenchTheme::forId(AppWorkbenchThemeId::d);
  appWorkbenchTheme().setValue(AppWorkbenchThemeId::d);
  QApplication::processEvents();
  EXPECT_EQ(root.homeShell(), shell.data());
  EXPECT_EQ(field->text(), QString("保留的输入"));
  EXPECT_EQ(root.uiScope()->themeId(), AppWorkbenchThemeId::d);
  EXPECT_EQ(AppWorkbenchTheme::of(field).id, AppWorkbenchThemeId::d);
  EXPECT_EQ(QApplication::palette().color(QPalette::Window), d.background);
  EXPECT_EQ(field->palette().color(QPalette::Text), d.textPrimary);
  EXPECT_EQ(uiMetrics(field), AppUiMetrics::compact());  // 1280 × 720

  // Going back also leaves the process-wide notifier at theme a for whatever runs next.
  appWorkbenchTheme().setValue(AppWorkbenchThemeId::a);
  QApplication::processEvents();
  EXPECT_EQ(QApplication::palette().color(QPalette::Window),
            AppWorkbenchTheme::forId(AppWorkbenchThemeId::a).background);
  EXPECT_EQ(root.homeShell(), shell.data());
}
