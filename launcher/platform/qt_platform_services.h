#pragma once
// Qt implementations of the platform services, bound to the main window.
#include "core/platform/platform_services.h"

namespace terrakit {

class MainWindow;

// Creates the services for `window` and registers them, in the fixed order: drag-and-drop,
// file picker, file selector, pasteboard, path provider, screen metrics, window manager, system
// programs.
void registerQtPlatformServices(MainWindow* window);

}  // namespace terrakit
