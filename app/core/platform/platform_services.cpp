#include "core/platform/platform_services.h"

namespace terrakit {

PlatformServices& PlatformServices::instance() {
  static PlatformServices services;
  return services;
}

}  // namespace terrakit
