#pragma once
// Waits for the dialog (or popup menu) that the code under test opens. A wait that sees none
// fails the test there, naming what it waited for.
#include "support/wait.h"

#include <QApplication>
#include <QMenu>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

namespace terrakit::test {

namespace detail {
template <typename T, typename Find>
T* waitForShown(Find find, const char* where) {
  T* found = nullptr;
  if (!QTest::qWaitFor([&] { return (found = find()) != nullptr; }, kHangGuardMs))
    ADD_FAILURE() << "no " << T::staticMetaObject.className() << " opened" << where;
  return found;
}
}  // namespace detail

// The last visible top-level T (with that object name, when one is given), once one shows.
template <typename T>
T* waitForOpenDialog(const QString& objectName = {}) {
  return detail::waitForShown<T>(
      [&]() -> T* {
        T* last = nullptr;
        for (QWidget* w : QApplication::topLevelWidgets())
          if (auto* d = qobject_cast<T*>(w);
              d && d->isVisible() && (objectName.isEmpty() || d->objectName() == objectName))
            last = d;
        return last;
      },
      "");
}

// The last visible T among the children of `host`, once one shows.
template <typename T>
T* waitForChildDialog(const QObject* host) {
  return detail::waitForShown<T>(
      [&]() -> T* {
        T* last = nullptr;
        for (T* d : host->findChildren<T*>())
          if (d->isVisible()) last = d;
        return last;
      },
      " under its host");
}

// The popup menu that is open, once one is.
inline QMenu* waitForPopupMenu() {
  return detail::waitForShown<QMenu>(
      [] { return qobject_cast<QMenu*>(QApplication::activePopupWidget()); }, " as a popup");
}

}  // namespace terrakit::test
