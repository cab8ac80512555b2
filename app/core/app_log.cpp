#include "core/app_log.h"

namespace terrakit {

// Timings of layer loads ("[加载计时]" lines).
Q_LOGGING_CATEGORY(lcLoad, "terrakit.load", QtInfoMsg)

}  // namespace terrakit
