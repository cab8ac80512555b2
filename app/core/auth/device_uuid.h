#pragma once
// The device id sent with login, registration and usage logs: 32 lower-case hexadecimal digits
// from 16 bytes of the system's secure random generator, made on first need, written at once
// under "auth.deviceUuid.v1" and never changed afterwards.
#include "core/app_prefs.h"

#include <QFuture>
#include <QString>

namespace terrakit {

QFuture<QString> loadDeviceUuid(AppPrefs& prefs = AppPrefs::instance());

}  // namespace terrakit
