#pragma once
// The sign-in gate every export passes before it writes a file.
#include <QFuture>

namespace terrakit {

struct MapViewParams;

// False means do not export (the gate tells the user itself); true at once when the shell
// gave no gate.
QFuture<bool> ensureExportAllowed(const MapViewParams& params);

}  // namespace terrakit
