/*
 * Asks the view's permission callback before an export, and allows it when none is set.
 */
#include "features/map/export_gate.h"

#include "features/map/map_view_params.h"

namespace terrakit {

QFuture<bool> ensureExportAllowed(const MapViewParams& params) {
  if (!params.requireExportPermission) return QtFuture::makeReadyFuture(true);
  return params.requireExportPermission();
}

}  // namespace terrakit
