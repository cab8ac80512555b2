#include "main/window_chrome.h"

#include "core/platform/platform_services.h"

namespace terrakit::WindowChrome {

namespace {
WindowManagerService* wm() { return PlatformServices::instance().windowManager(); }
}  // namespace

void close() {
  if (auto* w = wm()) w->close();
}

void minimize() {
  if (auto* w = wm()) w->minimize();
}

QFuture<void> toggleMaximize() {
  if (auto* w = wm()) {
    if (w->isMaximized()) {
      w->unmaximize();
    } else {
      w->maximize();
    }
  }
  return QtFuture::makeReadyFuture();
}

void startDrag() {
  if (auto* w = wm()) w->startDragging();
}

}  // namespace terrakit::WindowChrome
