/*
 * Holds one process-wide set of service pointers that it doesn't own. The services' base-class
 * destructors live here, and each calls forget with its own address, so destroying a registered
 * service empties its slot and later lookups get null.
 */
#include "core/platform/platform_services.h"

namespace terrakit {

PlatformServices& PlatformServices::instance() {
  static PlatformServices services;
  return services;
}

void PlatformServices::forget(const void* service) {
  if (!service) return;
  const auto clear = [service](auto*& slot) {
    // Compares addresses only, since the object is already being destroyed. A slot that has since
    // been given another service keeps it.
    if (static_cast<const void*>(slot) == service) slot = nullptr;
  };
  clear(_dropTarget);
  clear(_filePicker);
  clear(_fileSelector);
  clear(_pasteboard);
  clear(_pathProvider);
  clear(_screenMetrics);
  clear(_windowManager);
  clear(_systemProcess);
}

DropTargetService::~DropTargetService() { PlatformServices::instance().forget(this); }
FilePickerService::~FilePickerService() { PlatformServices::instance().forget(this); }
FileSelectorService::~FileSelectorService() { PlatformServices::instance().forget(this); }
PasteboardService::~PasteboardService() { PlatformServices::instance().forget(this); }
PathProviderService::~PathProviderService() { PlatformServices::instance().forget(this); }
ScreenMetricsService::~ScreenMetricsService() { PlatformServices::instance().forget(this); }
WindowManagerService::~WindowManagerService() { PlatformServices::instance().forget(this); }
SystemProcessService::~SystemProcessService() { PlatformServices::instance().forget(this); }

}  // namespace terrakit
