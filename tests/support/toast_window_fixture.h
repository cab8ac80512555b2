#pragma once
// A themed window with a toast scope around a context widget, and helpers to read its toasts and
// find the dialogs opened over it. Fixtures register their platform fakes before calling SetUp.
#include "core/platform/platform_services.h"
#include "core/theme/app_ui_scope.h"
#include "core/widgets/app_toast.h"
#include "support/test_env.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QPointer>

namespace terrakit::test {

struct ToastWindowFixture : ::testing::Test {
  ScopedPlatformServices services;
  AppToastScope toasts;
  AppUiScope* scope = nullptr;
  QWidget* context = nullptr;

  void SetUp() override {
    scope = new AppUiScope(AppWorkbenchThemeId::a);
    context = new QWidget;
    scope->setChild(context);
    toasts.setChild(scope);
    showAt(QSize(1280, 720));
  }
  void TearDown() override {
    // Deleting a dialog also deletes the dialogs opened over it.
    QList<QPointer<QWidget>> dialogs;
    for (QWidget* w : QApplication::topLevelWidgets())
      if (qobject_cast<QDialog*>(w)) dialogs << w;
    for (const auto& w : dialogs) delete w.data();
    settle();
  }
  void showAt(QSize size) {
    toasts.resize(size);
    toasts.show();
    settle();
  }
  static void settle() {
    QApplication::processEvents();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QApplication::processEvents();
  }
  QString lastToast() const {
    if (auto* card = toasts.floatingToast()) return card->text();
    if (auto* bar = toasts.snackBar()) return bar->text();
    return {};
  }
  AppToastKind lastToastKind() const {
    if (auto* card = toasts.floatingToast()) return card->kind();
    if (auto* bar = toasts.snackBar()) return bar->kind();
    return AppToastKind::info;
  }
  template <typename T>
  static QList<T*> openDialogs() {
    QList<T*> out;
    for (QWidget* w : QApplication::topLevelWidgets())
      if (auto* d = qobject_cast<T*>(w); d && d->isVisible()) out << d;
    return out;
  }
};

}  // namespace terrakit::test
