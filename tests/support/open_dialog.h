#pragma once
// Waits for the dialog of type T that the code under test opens as a top-level window.
#include <QApplication>
#include <QTest>
#include <QWidget>

namespace terrakit::test {

// The last visible top-level T, once one shows; null when none shows.
template <typename T>
T* waitForOpenDialog() {
  T* found = nullptr;
  QTest::qWaitFor([&] {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (auto* d = qobject_cast<T*>(w); d && d->isVisible()) found = d;
    return found != nullptr;
  });
  return found;
}

}  // namespace terrakit::test
