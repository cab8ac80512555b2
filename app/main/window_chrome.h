#pragma once
// The main window's operations behind the title bar's own controls, over the window-manager
// platform service. Without a registered window manager they do nothing.
#include <QFuture>

namespace terrakit::WindowChrome {

// Asks the window manager to close the main window.
void close();
void minimize();
// Unmaximises a maximised window, maximises it otherwise.
QFuture<void> toggleMaximize();
// Hands the running pointer drag to the platform, which moves the window.
void startDrag();

}  // namespace terrakit::WindowChrome
