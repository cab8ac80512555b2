#pragma once
// Fixtures of the home-shell tests: a window manager that records what it is asked, and a
// loopback HTTP peer with fixed answers.
#include "core/platform/platform_services.h"

#include <QByteArray>

namespace terrakit::test {

class FakeWindowManager : public WindowManagerService {
public:
  bool maximized = false;
  bool minimized = false;
  int closeCalls = 0;
  int dragCalls = 0;
  int maximizeCalls = 0;
  int unmaximizeCalls = 0;

  void setContentWidget(QWidget*) override {}
  QWidget* window() override { return nullptr; }
  void setTitleBarHidden(bool) override {}
  bool isFullScreen() override { return false; }
  void setFullScreen(bool) override {}
  bool isMaximized() override { return maximized; }
  void maximize() override {
    ++maximizeCalls;
    maximized = true;
  }
  void unmaximize() override {
    ++unmaximizeCalls;
    maximized = false;
  }
  bool isMinimized() override { return minimized; }
  void minimize() override { minimized = true; }
  void restore() override { minimized = false; }
  void setSize(QSize) override {}
  QSize size() override { return {1280, 720}; }
  void setPosition(QPoint) override {}
  QPoint position() override { return {}; }
  void setMinimumSize(QSize) override {}
  void setBackgroundColor(QColor) override {}
  void setTitle(const QString&) override {}
  void show() override {}
  void focus() override {}
  void startDragging() override { ++dragCalls; }
  void close() override { ++closeCalls; }
};

// Registers a fake window manager for the scope and puts the previous one back.
class ScopedFakeWindowManager {
public:
  ScopedFakeWindowManager() : _previous(PlatformServices::instance().windowManager()) {
    PlatformServices::instance().registerWindowManager(&wm);
  }
  ~ScopedFakeWindowManager() { PlatformServices::instance().registerWindowManager(_previous); }
  FakeWindowManager wm;

private:
  WindowManagerService* _previous;
};

}  // namespace terrakit::test
